// The text signature: a SHA-512 digest of a normalised form of a text, signed (PKCS#1 v1.5 over
// the 64 raw digest bytes, no DigestInfo) with the user's RSA key of the year, base64-encoded
// and framed by "---SIGN" and "---ENDSIGN" lines. In intelligent mode the block goes in front of
// an end-of-message marker "****FIN****" near the end of the text, and inside a text that has a
// "****LAB****" section its lines get the prefix "TEX|  ".
//
// Life: construct, InitCreate, LoadPrivateKey (to sign) or SetPublicKeyPath (to verify), use,
// Kill, destroy. Kill (and the destructor) wipes the private key; the password is never kept.
// Texts are byte strings with an explicit length: one that holds a NUL byte is refused (-60).
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TypMorSignature2 {
public:
    static constexpr std::size_t kMaxKeyId = 100;
    static constexpr std::size_t kMaxPath = 1000;
    static constexpr std::size_t kSignatureBytes = 512;
    static constexpr std::size_t kDigestBytes = 64;
    // The markers are at most this far apart in a well-formed text.
    static constexpr std::size_t kMaxMarkerDistance = 2048;
    // In intelligent mode the end marker must start fewer than this many bytes before the end.
    static constexpr std::size_t kEndMarkerWindow = 50;

    static constexpr std::string_view kLineEnd = "\r";
    static constexpr std::string_view kSignMarker = "---SIGN";
    static constexpr std::string_view kEndSignMarker = "---ENDSIGN";
    static constexpr std::string_view kEndOfMessage = "****FIN****";
    static constexpr std::string_view kLabSection = "****LAB****";
    static constexpr std::string_view kTexPrefix = "TEX|  ";

    using Digest = std::array<std::uint8_t, kDigestBytes>;

    // What a signed text's block holds. mode and notary are -1 until read.
    struct SignedBlock {
        std::string signature;  // the decoded signature bytes
        std::string keyId;
        std::int32_t mode = -1;
        std::int32_t notary = -1;
        // Where the markers and the end-line value lie in the text.
        std::size_t signAt = 0;
        std::size_t endSignAt = 0;
        std::size_t modeTextEnd = 0;
    };

    TypMorSignature2();
    ~TypMorSignature2();
    TypMorSignature2(const TypMorSignature2&) = delete;
    TypMorSignature2& operator=(const TypMorSignature2&) = delete;

    // Line end CR, no public key folder, no key, intelligent mode 1. 0.
    std::int32_t InitCreate();
    // Wipes the private key and drops the public key and certificate. 0.
    std::int32_t Kill();

    // Reads folder + user + "." + YY + ".key" (the folder is a prefix ending with "/") with the
    // password; the key must be RSA (-135) and pass the private-key check. 0; -200 folder and
    // user longer than 1000 bytes together; -136 a key id refused; -60 an argument holding NUL;
    // -43 a file that cannot be read (missing, or not a regular file); -139 a wrong or missing
    // password; -140 a file that holds no key; -141 a key that fails its check; -7 out of
    // memory.
    std::int32_t LoadPrivateKey(std::string_view user, std::string_view folder,
                                std::string_view password);
    // Reads the certificate folder + name + ".pem" and keeps its RSA public key. 0; -200; -135;
    // -43 a file that cannot be read (missing, or not a regular file); -142 a file that holds no
    // certificate; -7 out of memory.
    std::int32_t LoadPublicKey(std::string_view name, std::string_view folder);
    // The folder where signers' certificates are found; empty: signatures are not verified.
    std::int32_t SetPublicKeyPath(std::string_view folder);
    // Stores mode when it is 0 or 1, else 1; returns the stored value.
    std::int32_t SetIntelligentMode(std::int32_t mode);
    // -123 when no key is loaded; -39 when out is null; 0.
    std::int32_t GetKeyID(std::string* out) const;
    // The text of the certificate last loaded, each line prefixed "issuer".
    const std::string& CertificateInfo() const { return certificateInfo_; }

    // The digest's input: leading LF, CR and space dropped; an LF right after a CR dropped;
    // bytes 0x80 and above other than 0x88, 0x8D, 0x8E, 0x8F and 0x9D made 0xFF; trailing CR
    // and space removed.
    static std::string MorSIGN2FiltrerTexteMode1(std::string_view text);
    static Digest Sha512(std::string_view text);
    // The base64 text of the signature of a 64-byte digest. -123 without a key; mbed TLS's code
    // (out empty) when signing fails.
    std::int32_t SignSHA512(const Digest& digest, std::string& out);
    // The whole block for a text (normalise, hash, sign, lay out).
    std::int32_t Low_GetSignBlock(std::string_view text, std::string& out, std::int32_t notary);
    // The text with its block placed. -39 out null; -60 a NUL in the text; -137 a negative
    // notary number; the codes of Low_GetSignBlock. On failure out is empty.
    std::int32_t SignText(std::string_view text, std::string* out, std::int32_t notary);
    // Every CR of the block followed by "TEX|  ".
    static std::string Texiser(std::string_view block);

    // Reads the block of a signed text: structure only, no key involved. 0 well-formed; -404
    // no block; -130 a marker without value; -136 the key id refused; -131 / -132 the mode
    // text; -133 a signature that is not base64 of 512 bytes; -60 a NUL in the text.
    std::int32_t SplitSignedBlock(std::string_view text, SignedBlock& out) const;
    // SplitSignedBlock; then, when a public key folder is set, the signature is checked under
    // folder + key id + ".pem" over the text with the block taken out: -134 when it does not
    // match, -138 when the block cannot be told apart from the text, and LoadPublicKey's codes.
    std::int32_t VerifySignText(std::string_view text);

    // From `from` to `to`: skips up to and including the first space, then takes bytes until
    // LF, CR, space or `to`. 0; -130 when nothing was taken. end (when given) receives the
    // position after the value.
    static std::int32_t ExtractSpaceSeparatedValue(std::string_view text, std::size_t from,
                                                   std::size_t to, std::string& out,
                                                   std::size_t* end = nullptr);
    // "M<mode>" then, optionally, "N<notary>" with a decimal notary number of any length.
    // Both -1 first; -131 fewer than 2 characters or an "N" without a number after it; -132 a
    // mode that is not 0 or 1; 0.
    static std::int32_t ExtractModeNotaire(std::string_view modeText, std::int32_t& mode,
                                           std::int32_t& notary);
    // The signature's base64 symbols between `from` and `to`: from the line after `from`,
    // without blanks, line ends or the "TEX|" of prefixed lines, until a "-" or `to`.
    static std::string ExtractHexBlock(std::string_view text, std::size_t from, std::size_t to);
    // The last position of pattern in text, a pattern that ends at the end of the text included.
    static std::optional<std::size_t> Low_LongPosFromEnd(std::string_view pattern,
                                                         std::string_view text);

private:
    // The bytes of the block between `from` and `to` of text, with its line ends around.
    struct BlockBounds {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    static std::optional<BlockBounds> FindBlockBounds(std::string_view text,
                                                      const SignedBlock& block);
    std::int32_t VerifySignature(std::string_view text, const SignedBlock& block);

    mbedtls_pk_context privateKey_;
    mbedtls_rsa_context publicKey_;
    mbedtls_x509_crt certificate_;
    bool keyLoaded_ = false;
    bool publicKeyLoaded_ = false;
    std::string keyId_;
    std::string publicKeyFolder_;
    std::string certificateInfo_;
    std::int32_t intelligentMode_ = 1;
};

// Signs text with the private key folder + user + "." + YY + ".key" and places the block
// (intelligent: 0 or 1, any other value 1). 0 with signedText set; -39 signedText null; the
// codes of LoadPrivateKey and SignText. On failure signedText is empty.
std::int32_t Morsignature2(std::string_view text, std::string* signedText, std::string_view user,
                           std::string_view keyFolder, std::string_view password,
                           std::int32_t intelligent, std::int32_t notary);

// Checks a signed text. Without a public key folder (empty) only the block's structure is
// checked: 0 then means well-formed, not authentic. With a folder the signature is verified
// against the signer's certificate there, and 0 means the text is as the signer signed it.
std::int32_t Morsignature2Verify(std::string_view signedText,
                                 std::string_view publicKeyFolder = {});
