/*
 * Signs a text by inserting a block that holds an RSA signature of its SHA-512 digest, and checks
 * such a block again. Signing loads a private key, digests the filtered text, then places the
 * block at the end or before a closing marker. Checking finds the last block, reads key id, mode
 * and signature, cuts the block out to recover the signed text, and compares digests using the
 * certificate named after the key id. Both directions share the filter, the markers and the
 * surrounding line ends, so a change to any of these on one side alone makes existing signed texts
 * fail.
 */
#include "TypMorSignature2.h"

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "ResultCodes.h"
#include "SafeName.h"
#include "TypUtils.h"

namespace {

// Room for the base64 symbols and the closing NUL that mbed TLS writes after them: a 256-byte
// signature gives 344 symbols.
constexpr std::size_t kBase64Room = 10000;
// Symbols that decode to more than this make the decoder fail, which SplitSignedBlock reports as a
// bad length.
constexpr std::size_t kDecodedRoom = 2048;
constexpr std::size_t kCertificateInfoRoom = 2000;
// Counted from the first byte of the end marker, so the marker itself uses up part of the window.
constexpr std::size_t kModeWindow = 100;
// Nine digits reach at most 999999999, which fits a 32-bit int; a longer number could make
// std::stoi throw, and the entry points catch nothing but bad_alloc.
constexpr std::size_t kMaxNotaryDigits = 9;
// "---SIGN" + " " + key id + this + line end.
constexpr std::string_view kSignLineTail = "  (signature morvella)";
constexpr std::string_view kEndSignValue = " M1";

// Paths reach mbed TLS through c_str(), where a NUL would cut them short and name another file.
bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A file the key parser reads, wiped before it is released.
class WipedFile {
public:
    ~WipedFile() {
        if (bytes_ == nullptr) return;
        // Must come before the free: afterwards the bytes of the key file are out of reach.
        mbedtls_platform_zeroize(bytes_, size_);
        mbedtls_free(bytes_);
    }
    // Returns 0 or mbed TLS's code. The buffer comes from mbed TLS's allocator, hence mbedtls_free
    // in the destructor. Call it once per object, as a second load would overwrite the pointer to
    // the first buffer.
    int Load(const std::string& path) {
        return mbedtls_pk_load_file(path.c_str(), &bytes_, &size_);
    }
    const unsigned char* data() const { return bytes_; }
    std::size_t size() const { return size_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// The random generator that blinds the private-key operation.
class Random {
public:
    Random() {
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&generator_);
    }
    ~Random() {
        mbedtls_ctr_drbg_free(&generator_);
        mbedtls_entropy_free(&entropy_);
    }
    // Once seeded, the generator keeps a pointer to entropy_; a copy would still draw from the
    // entropy context of the object it was copied from.
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

    int Seed() {
        // Not a secret: it only sets this generator's stream apart from that of other uses of the
        // same entropy.
        static constexpr std::string_view kPersonal = "morvella text signature";
        return mbedtls_ctr_drbg_seed(&generator_, mbedtls_entropy_func, &entropy_,
                                     bytesOf(kPersonal), kPersonal.size());
    }
    mbedtls_ctr_drbg_context* generator() { return &generator_; }

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context generator_;
};

// user + "." + YY, refused when it could lead a path elsewhere or is too long.
std::optional<std::string> keyIdFor(std::string_view user) {
    std::string id = std::string(user) + "." + TypUtilsUnix::GetYearAsText();
    if (id.size() > TypMorSignature2::kMaxKeyId) return std::nullopt;
    // The id becomes part of a file name in LoadPrivateKey, and the reader applies the same two
    // limits in isKeyIdAcceptable, so a signer cannot write an id that the reader would refuse.
    if (!SafeName::check(id, SafeName::Origin::Identifier)) return std::nullopt;
    return id;
}

bool isKeyIdAcceptable(std::string_view id) {
    return id.size() <= TypMorSignature2::kMaxKeyId &&
           SafeName::check(id, SafeName::Origin::Identifier).has_value();
}

// The bytes above 0x7F that the text filter leaves as they are; the others become 0xFF. The list
// is part of the signature format: adding or removing a value changes the digest of texts that
// hold it.
bool keepsHighByte(unsigned char c) {
    return c == 0x88 || c == 0x8D || c == 0x8E || c == 0x8F || c == 0x9D;
}

bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// mbed TLS measures a file by seeking to its end: a folder (or a device) gives an absurd length
// and reads as "no memory". Only a regular file is handed to it; anything else is unreadable.
bool isRegularFile(const std::string& path) {
    // The overload with an error code does not throw on a missing or unreadable path; it answers
    // false, which the loaders report as a file not found.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// mbed TLS joins a high-level code (bits 7 to 15) and a low-level one (bits 0 to 6); the high
// part says what went wrong.
int highLevelPart(int code) {
    // For example -0x3BB2 becomes -0x3B80, the low seven bits being dropped. Zero and positive
    // values pass unchanged, which certificateFailure relies on for its count of failed
    // certificates.
    return code < 0 ? -(-code & 0xFF80) : code;
}

// The library's code for a private key that could not be loaded, instead of mbed TLS's number.
std::int32_t privateKeyFailure(int code) {
    switch (highLevelPart(code)) {
        case MBEDTLS_ERR_PK_FILE_IO_ERROR:
            return MorvResult::kFileNotFound;
        case MBEDTLS_ERR_PK_ALLOC_FAILED:
            return MorvResult::kNoMemory;
        case MBEDTLS_ERR_PK_PASSWORD_MISMATCH:
        case MBEDTLS_ERR_PK_PASSWORD_REQUIRED:
            return MorvResult::kSignWrongPassword;
        case MBEDTLS_ERR_RSA_KEY_CHECK_FAILED:
            return MorvResult::kSignKeyCheckFailed;
        default:
            return MorvResult::kSignKeyMalformed;
    }
}

// The same for a certificate; a positive code counts certificates of the file that failed.
std::int32_t certificateFailure(int code) {
    switch (highLevelPart(code)) {
        // The certificate parser reads its file through the same loader as the key parser, so
        // codes of the PK module turn up here beside those of X509.
        case MBEDTLS_ERR_PK_FILE_IO_ERROR:
        case MBEDTLS_ERR_X509_FILE_IO_ERROR:
            return MorvResult::kFileNotFound;
        case MBEDTLS_ERR_X509_ALLOC_FAILED:
        case MBEDTLS_ERR_PK_ALLOC_FAILED:
            return MorvResult::kNoMemory;
        default:
            return MorvResult::kSignCertificateMalformed;
    }
}

}  // namespace

// All three contexts are initialised at once because Kill, and so the destructor, frees them
// whether or not a key was ever loaded.
TypMorSignature2::TypMorSignature2() {
    mbedtls_pk_init(&privateKey_);
    mbedtls_rsa_init(&publicKey_, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    mbedtls_x509_crt_init(&certificate_);
}

TypMorSignature2::~TypMorSignature2() {
    Kill();
}

// Goes further than Kill: it also forgets the certificate folder and returns to mode 1, so a
// reused object starts like a new one.
std::int32_t TypMorSignature2::InitCreate() {
    Kill();
    publicKeyFolder_.clear();
    intelligentMode_ = 1;
    return MorvResult::kOk;
}

// Drops keys, certificate and key id but keeps the certificate folder and the mode. Each context
// is initialised again after its free, so that a later load, a second Kill or the destructor finds
// it in a valid state.
std::int32_t TypMorSignature2::Kill() {
    // The free functions zero every number of the key before releasing it.
    mbedtls_pk_free(&privateKey_);
    mbedtls_pk_init(&privateKey_);
    mbedtls_rsa_free(&publicKey_);
    mbedtls_rsa_init(&publicKey_, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    mbedtls_x509_crt_free(&certificate_);
    mbedtls_x509_crt_init(&certificate_);
    keyLoaded_ = false;
    publicKeyLoaded_ = false;
    keyId_.clear();
    certificateInfo_.clear();
    return MorvResult::kOk;
}

// Loads folder + user + "." + year + ".key"; the folder is joined as it stands and must end with
// its separator. Arguments refused by the first checks leave an earlier key in place; from the
// free onwards a failure leaves no key loaded, and keyLoaded_ is what the signing methods go by.
std::int32_t TypMorSignature2::LoadPrivateKey(std::string_view user, std::string_view folder,
                                              std::string_view password) {
    if (holdsNul(user) || holdsNul(folder) || holdsNul(password)) {
        return MorvResult::kTextHoldsNul;
    }
    if (folder.size() + user.size() > kMaxPath) return MorvResult::kSignPathTooLong;
    const auto id = keyIdFor(user);
    if (!id) return MorvResult::kSignBadKeyId;
    mbedtls_pk_free(&privateKey_);
    mbedtls_pk_init(&privateKey_);
    keyLoaded_ = false;

    const std::string path = std::string(folder) + *id + ".key";
    if (!isRegularFile(path)) return MorvResult::kFileNotFound;
    WipedFile file;
    int result = file.Load(path);
    if (result != 0) return privateKeyFailure(result);
    result = mbedtls_pk_parse_key(&privateKey_, file.data(), file.size(), bytesOf(password),
                                  password.size());
    // The order matters: mbedtls_pk_rsa may be used only once the type is known to be RSA, and the
    // private-key check needs that RSA context.
    if (result != 0) {
        result = privateKeyFailure(result);
    } else if (mbedtls_pk_get_type(&privateKey_) != MBEDTLS_PK_RSA) {
        result = MorvResult::kSignKeyNotRsa;
    } else if (mbedtls_rsa_check_privkey(mbedtls_pk_rsa(privateKey_)) != 0) {
        result = MorvResult::kSignKeyCheckFailed;
    }
    if (result != 0) {
        // A key can have been parsed correctly and still be refused, so it is wiped here rather
        // than kept until the next load.
        mbedtls_pk_free(&privateKey_);
        mbedtls_pk_init(&privateKey_);
        return result;
    }
    keyId_ = *id;
    keyLoaded_ = true;
    return MorvResult::kOk;
}

// Loads folder + name + ".pem", where name is the whole key id, year included. The name goes into
// the path unchecked except for NUL and length; VerifySignature passes an id that SplitSignedBlock
// has already accepted. publicKeyLoaded_ is set last, after every step that can fail.
std::int32_t TypMorSignature2::LoadPublicKey(std::string_view name, std::string_view folder) {
    if (holdsNul(name) || holdsNul(folder)) return MorvResult::kTextHoldsNul;
    if (folder.size() + name.size() > kMaxPath) return MorvResult::kSignPathTooLong;
    mbedtls_x509_crt_free(&certificate_);
    mbedtls_x509_crt_init(&certificate_);
    mbedtls_rsa_free(&publicKey_);
    mbedtls_rsa_init(&publicKey_, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    publicKeyLoaded_ = false;
    certificateInfo_.clear();

    const std::string path = std::string(folder) + std::string(name) + ".pem";
    if (!isRegularFile(path)) return MorvResult::kFileNotFound;
    // Zero means that every certificate of the file was parsed; a positive count of failures
    // refuses the file as malformed. With several certificates, the key used below is that of the
    // first.
    const int parsed = mbedtls_x509_crt_parse_file(&certificate_, path.c_str());
    if (parsed != 0) return certificateFailure(parsed);
    if (mbedtls_pk_get_type(&certificate_.pk) != MBEDTLS_PK_RSA) {
        return MorvResult::kSignKeyNotRsa;
    }
    // Copying the numbers can fail only for want of memory.
    if (mbedtls_rsa_copy(&publicKey_, mbedtls_pk_rsa(certificate_.pk)) != 0) {
        return MorvResult::kNoMemory;
    }
    std::string info(kCertificateInfoRoom, '\0');
    // "issuer" is the text put before each line of the description. A failure, such as too little
    // room, leaves certificateInfo_ empty without failing the load, since verification does not
    // use it.
    const int written = mbedtls_x509_crt_info(info.data(), info.size(), "issuer", &certificate_);
    if (written > 0) certificateInfo_.assign(info.data(), static_cast<std::size_t>(written));
    publicKeyLoaded_ = true;
    return MorvResult::kOk;
}

// The folder is later joined to the key id as it stands, so it must end with its separator. An
// empty folder is accepted and makes VerifySignText check the form of the block only.
std::int32_t TypMorSignature2::SetPublicKeyPath(std::string_view folder) {
    if (holdsNul(folder)) return MorvResult::kTextHoldsNul;
    if (folder.size() > kMaxPath) return MorvResult::kSignPathTooLong;
    publicKeyFolder_ = folder;
    return MorvResult::kOk;
}

// Returns the mode now in force, not a result code: 0 stays 0, and anything but 0 or 1 becomes 1.
std::int32_t TypMorSignature2::SetIntelligentMode(std::int32_t mode) {
    intelligentMode_ = (mode == 0 || mode == 1) ? mode : 1;
    return intelligentMode_;
}

std::int32_t TypMorSignature2::GetKeyID(std::string* out) const {
    if (!keyLoaded_) return MorvResult::kSignNoKey;
    if (out == nullptr) return MorvResult::kSignNullArgument;
    *out = keyId_;
    return MorvResult::kOk;
}

// ---- Digest and signature ----------------------------------------------------------------

std::string TypMorSignature2::MorSIGN2FiltrerTexteMode1(std::string_view text) {
    // Leading line ends and spaces go, CR LF becomes CR, a lone LF stays, most high bytes become
    // 0xFF, and trailing CRs and spaces go. So CR LF, space, "Ab", CR LF, "C", 0xE9, space, CR LF
    // gives "Ab", CR, "C", 0xFF.
    const std::size_t first = text.find_first_not_of("\n\r ");
    if (first == std::string_view::npos) return {};
    std::string out;
    out.reserve(text.size() - first);
    for (std::size_t i = first; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && i > first && text[i - 1] == '\r') continue;
        out.push_back(c >= 0x80 && !keepsHighByte(c) ? '\xFF' : static_cast<char>(c));
    }
    // LF is not in this set although it is in the leading one: a text that ends with a lone LF
    // keeps it in its digest.
    const std::size_t last = out.find_last_not_of("\r ");
    out.resize(last == std::string::npos ? 0 : last + 1);
    return out;
}

TypMorSignature2::Digest TypMorSignature2::Sha512(std::string_view text) {
    Digest digest{};
    // The final 0 selects SHA-512; 1 would compute SHA-384.
    mbedtls_sha512_ret(bytesOf(text), text.size(), digest.data(), 0);
    return digest;
}

// Signs the 64 digest bytes and gives the signature as one unbroken run of base64. Unlike the
// loaders, it passes on mbed TLS's own number when seeding, signing or encoding fails; out is then
// empty.
std::int32_t TypMorSignature2::SignSHA512(const Digest& digest, std::string& out) {
    out.clear();
    if (!keyLoaded_) return MorvResult::kSignNoKey;
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(privateKey_);
    std::string signature(mbedtls_rsa_get_len(rsa), '\0');
    Random random;
    int result = random.Seed();
    if (result == 0) {
        // MBEDTLS_MD_NONE pads the bare digest without naming the hash algorithm in it.
        // VerifySignature must pass the same value, or no signature would match.
        result = mbedtls_rsa_pkcs1_sign(rsa, mbedtls_ctr_drbg_random, random.generator(),
                                        MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE,
                                        static_cast<unsigned int>(digest.size()), digest.data(),
                                        reinterpret_cast<unsigned char*>(signature.data()));
    }
    if (result != 0) return result;
    std::string encoded(kBase64Room, '\0');
    std::size_t length = 0;
    result = mbedtls_base64_encode(reinterpret_cast<unsigned char*>(encoded.data()), encoded.size(),
                                   &length, bytesOf(signature), signature.size());
    if (result != 0) return result;
    out.assign(encoded.data(), length);
    return MorvResult::kOk;
}

// Builds two line ends, the sign line with the key id, the signature line, the end line and two
// more line ends. The end line's value is " M1" for notary 0 and " M1N7" for notary 7.
// FindBlockBounds looks for exactly these outer line ends.
std::int32_t TypMorSignature2::Low_GetSignBlock(std::string_view text, std::string& out,
                                                std::int32_t notary) {
    out.clear();
    std::string signature;
    const std::int32_t result = SignSHA512(Sha512(MorSIGN2FiltrerTexteMode1(text)), signature);
    if (result != MorvResult::kOk) return result;
    out.append(kLineEnd).append(kLineEnd);
    out.append(kSignMarker).append(" ").append(keyId_).append(kSignLineTail).append(kLineEnd);
    out.append(signature).append(kLineEnd);
    out.append(kEndSignMarker).append(kEndSignValue);
    if (notary != 0) out.append("N").append(std::to_string(notary));
    out.append(kLineEnd).append(kLineEnd);
    return MorvResult::kOk;
}

std::string TypMorSignature2::Texiser(std::string_view block) {
    std::string out;
    // The block holds six line ends, so room for eight prefixes avoids a second allocation.
    out.reserve(block.size() + 8 * kTexPrefix.size());
    for (char c : block) {
        out.push_back(c);
        if (c == kLineEnd[0]) out.append(kTexPrefix);
    }
    return out;
}

// The digest covers the text as received, before the block goes in, which is why the checker must
// cut the block out exactly. out is emptied before the text is read, so text must not be a view of
// *out. On failure out stays empty.
std::int32_t TypMorSignature2::SignText(std::string_view text, std::string* out,
                                        std::int32_t notary) {
    if (out == nullptr) return MorvResult::kSignNullArgument;
    out->clear();
    if (holdsNul(text)) return MorvResult::kTextHoldsNul;
    if (notary < 0) return MorvResult::kSignBadNotary;
    std::string block;
    const std::int32_t result = Low_GetSignBlock(text, block, notary);
    if (result != MorvResult::kOk) return result;
    std::size_t at = text.size();
    if (intelligentMode_ == 1) {
        // Mode 1 puts the block before the last end-of-message marker, but only when that marker
        // starts within kEndMarkerWindow bytes of the end; otherwise the block is appended. The
        // window is added on the left because subtracting it from a shorter text would wrap
        // around. The minimum position of 3 keeps text[at - 2] in range.
        const auto end = Low_LongPosFromEnd(kEndOfMessage, text);
        if (end && *end >= 3 && *end + kEndMarkerWindow > text.size()) {
            at = *end;
            // In front of the line end that precedes the marker (CR, LF or CR LF).
            if (text[at - 1] == '\r') {
                at -= 1;
            } else if (text[at - 1] == '\n') {
                // With "abc", CR LF and the marker at 5, text[4] is LF and text[3] is CR, so the
                // block goes in at 3 and CR LF stays in front of the marker.
                at -= text[at - 2] == '\r' ? 2 : 1;
            }
            // Only the block is prefixed, and only when it is placed before the marker; the signed
            // text itself keeps its bytes.
            if (text.find(kLabSection) != std::string_view::npos) block = Texiser(block);
        }
    }
    out->reserve(text.size() + block.size());
    out->append(text.substr(0, at)).append(block).append(text.substr(at));
    return MorvResult::kOk;
}

// ---- Reading a signed text ---------------------------------------------------------------

std::optional<std::size_t> TypMorSignature2::Low_LongPosFromEnd(std::string_view pattern,
                                                                std::string_view text) {
    // rfind would report an empty pattern as found at the end of the text.
    if (pattern.empty()) return std::nullopt;
    const std::size_t found = text.rfind(pattern);
    if (found == std::string_view::npos) return std::nullopt;
    return found;
}

// Skips to the first space, steps over that one space and takes what follows up to a space or line
// end. After the sign marker, " lab.25  (signature" gives "lab.25"; two spaces in a row give an
// empty value, hence kSignNoValue. end receives the position just after the value, even when there
// is none.
std::int32_t TypMorSignature2::ExtractSpaceSeparatedValue(std::string_view text, std::size_t from,
                                                          std::size_t to, std::string& out,
                                                          std::size_t* end) {
    out.clear();
    to = std::min(to, text.size());
    std::size_t i = from;
    while (i < to && text[i] != ' ') ++i;
    if (i < to) ++i;
    const std::size_t start = i;
    while (i < to && !isLineEnd(text[i]) && text[i] != ' ') ++i;
    if (end != nullptr) *end = i;
    if (i == start) return MorvResult::kSignNoValue;
    out.assign(text.substr(start, i - start));
    return MorvResult::kOk;
}

// "M1N7" gives mode 1 and notary 7; "M1" gives mode 1 and leaves notary at -1, meaning no number
// was written. After "M", digits 2 to 9 are refused as a bad mode by the last line, once the
// notary part has been read.
std::int32_t TypMorSignature2::ExtractModeNotaire(std::string_view modeText, std::int32_t& mode,
                                                  std::int32_t& notary) {
    mode = -1;
    notary = -1;
    // "M1" alone is what a signer writes for notary number 0.
    if (modeText.size() < 2) return MorvResult::kSignBadModeText;
    if (modeText[0] == 'M') {
        const char digit = modeText[1];
        if (digit < '0' || digit > '9') return MorvResult::kSignBadMode;
        mode = digit - '0';
    }
    if (modeText.size() >= 3 && modeText[2] == 'N') {
        const std::string_view digits = modeText.substr(3);
        if (digits.empty() || digits.size() > kMaxNotaryDigits ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return MorvResult::kSignBadModeText;
        }
        notary = std::stoi(std::string(digits));
    }
    return mode < 2 ? MorvResult::kOk : MorvResult::kSignBadMode;
}

// Collects base64 symbols, not hexadecimal ones. It skips the rest of the line at from (the sign
// line), then gathers everything but blanks up to a "-", which is outside the base64 alphabet, or
// up to to.
std::string TypMorSignature2::ExtractHexBlock(std::string_view text, std::size_t from,
                                              std::size_t to) {
    to = std::min(to, text.size());
    std::size_t i = from;
    while (i < to && !isLineEnd(text[i])) ++i;
    std::string out;
    bool lineStart = false;
    while (i < to && text[i] != '-') {
        // The letters of "TEX|" are themselves base64 symbols and would join the signature if not
        // skipped at the start of a line. Only four characters are compared; the spaces after them
        // fall to the blank test below.
        if (lineStart && text.substr(i, 4) == kTexPrefix.substr(0, 4)) {
            i += 4;
            lineStart = false;
            continue;
        }
        const char c = text[i++];
        if (isLineEnd(c)) {
            lineStart = true;
        } else if (!isBlank(c)) {
            out.push_back(c);
            lineStart = false;
        }
    }
    return out;
}

// Reads the last block of the text without touching keys or files. out is filled step by step, so
// its fields count only when the result is kOk; signature is set last.
std::int32_t TypMorSignature2::SplitSignedBlock(std::string_view text, SignedBlock& out) const {
    out = SignedBlock{};
    if (holdsNul(text)) return MorvResult::kTextHoldsNul;
    const auto s = Low_LongPosFromEnd(kSignMarker, text);
    const auto e = Low_LongPosFromEnd(kEndSignMarker, text);
    if (!s || !e || *s >= *e || *e - *s >= kMaxMarkerDistance) return MorvResult::kSignNoBlock;
    out.signAt = *s;
    out.endSignAt = *e;

    std::int32_t result = ExtractSpaceSeparatedValue(text, *s + kSignMarker.size(), *e, out.keyId);
    if (result != MorvResult::kOk) return result;
    // The id comes from the text and will name a certificate file, so it has to pass before
    // anything builds a path from it.
    if (!isKeyIdAcceptable(out.keyId)) return MorvResult::kSignBadKeyId;

    std::string modeText;
    // The window may reach past the end of the text; the extraction limits it. modeTextEnd is
    // where FindBlockBounds expects the closing line ends to begin.
    result = ExtractSpaceSeparatedValue(text, *e + kEndSignMarker.size(), *e + kModeWindow,
                                        modeText, &out.modeTextEnd);
    if (result != MorvResult::kOk) return result;
    result = ExtractModeNotaire(modeText, out.mode, out.notary);
    if (result != MorvResult::kOk) return result;

    const std::string symbols = ExtractHexBlock(text, *s, *e);
    std::string decoded(kDecodedRoom, '\0');
    std::size_t length = 0;
    // A symbol outside base64 leaves no signature to read: as wrong as one of the wrong length.
    if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              &length, bytesOf(symbols), symbols.size()) != 0 ||
        length != kSignatureBytes) {
        return MorvResult::kSignBadLength;
    }
    out.signature.assign(decoded.data(), length);
    return MorvResult::kOk;
}

std::optional<TypMorSignature2::BlockBounds> TypMorSignature2::FindBlockBounds(
    std::string_view text, const SignedBlock& block) {
    // A signer writes two line ends before "---SIGN" and two after the end line's value, each
    // followed by "TEX|  " when the block was prefixed.
    const std::string plain = std::string(kLineEnd) + std::string(kLineEnd);
    const std::string prefixed = Texiser(plain);
    for (const std::string& edge : {prefixed, plain}) {
        // Without this test the subtraction below would wrap around for a block near the start of
        // the text.
        if (block.signAt < edge.size()) continue;
        const std::size_t start = block.signAt - edge.size();
        if (text.substr(start, edge.size()) != edge) continue;
        // Both sides must carry the same form, prefixed or plain. With signAt at 500 and an edge
        // of 2 bytes, the block starts at 498 and ends 2 bytes after modeTextEnd; a guess here
        // would leave stray bytes in the recovered text and change its digest.
        if (text.substr(block.modeTextEnd, edge.size()) != edge) return std::nullopt;
        return BlockBounds{start, block.modeTextEnd + edge.size()};
    }
    return std::nullopt;
}

// Expects a block filled by SplitSignedBlock from this same text, since its positions are used
// directly. The bounds are checked before the certificate is read, and loading it replaces any
// public key held before.
std::int32_t TypMorSignature2::VerifySignature(std::string_view text, const SignedBlock& block) {
    const auto bounds = FindBlockBounds(text, block);
    if (!bounds) return MorvResult::kSignBlockBounds;
    const std::int32_t result = LoadPublicKey(block.keyId, publicKeyFolder_);
    if (result != MorvResult::kOk) return result;
    // The verify call takes no signature length and reads as many bytes as the key is long, so a
    // shorter signature would be read past its end.
    if (mbedtls_rsa_get_len(&publicKey_) != block.signature.size()) {
        return MorvResult::kSignMismatch;
    }
    // What stood before and after the block, joined again, is the text SignText digested.
    std::string original(text.substr(0, bounds->start));
    original.append(text.substr(bounds->end));
    const Digest digest = Sha512(MorSIGN2FiltrerTexteMode1(original));
    const int verified = mbedtls_rsa_pkcs1_verify(
        &publicKey_, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_NONE,
        static_cast<unsigned int>(digest.size()), digest.data(), bytesOf(block.signature));
    return verified == 0 ? MorvResult::kOk : MorvResult::kSignMismatch;
}

// With no certificate folder set, kOk says only that a well-formed block was found, not that the
// signature matches.
std::int32_t TypMorSignature2::VerifySignText(std::string_view text) {
    SignedBlock block;
    const std::int32_t result = SplitSignedBlock(text, block);
    if (result != MorvResult::kOk || publicKeyFolder_.empty()) return result;
    return VerifySignature(text, block);
}

// ---- Entry points ------------------------------------------------------------------------

std::int32_t Morsignature2(std::string_view text, std::string* signedText, std::string_view user,
                           std::string_view keyFolder, std::string_view password,
                           std::int32_t intelligent, std::int32_t notary) {
    if (signedText == nullptr) return MorvResult::kSignNullArgument;
    // Emptied first so that a refused key returns no text; as in SignText, text must not be a view
    // of *signedText.
    signedText->clear();
    try {
        TypMorSignature2 signer;
        signer.InitCreate();
        std::int32_t result = signer.LoadPrivateKey(user, keyFolder, password);
        // Returning early needs no Kill: the destructor calls it.
        if (result != MorvResult::kOk) return result;
        signer.SetIntelligentMode(intelligent);
        result = signer.SignText(text, signedText, notary);
        signer.Kill();
        return result;
    } catch (const std::bad_alloc&) {
        signedText->clear();
        return MorvResult::kNoMemory;
    }
}

// Returns kOk after a full check when a folder is given; an empty publicKeyFolder limits it to the
// form of the block. Running out of memory becomes a code here, as in Morsignature2, while other
// exceptions pass to the caller.
std::int32_t Morsignature2Verify(std::string_view signedText, std::string_view publicKeyFolder) {
    try {
        TypMorSignature2 checker;
        checker.InitCreate();
        std::int32_t result = checker.SetPublicKeyPath(publicKeyFolder);
        if (result == MorvResult::kOk) result = checker.VerifySignText(signedText);
        checker.Kill();
        return result;
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    }
}
