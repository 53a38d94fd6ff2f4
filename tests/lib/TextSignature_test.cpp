// The text signature against an independent implementation: keys and certificates are made with
// the openssl command, the signature line must equal what "openssl pkeyutl -sign" makes of the
// same 64-byte SHA-512 digest, and "openssl pkeyutl -verify" must accept it. Then the block's
// placement, the normalised text, the checker with and without the signer's certificate, and
// the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "LibraryClock.h"
#include "ResultCodes.h"
#include "TypMorSignature2.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "correct horse";
// Keys carry the year text of the fixed clock below: 2014 gives "114".
constexpr char kSigner[] = "alice";
constexpr char kKeyId[] = "alice.114";

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The signer's 4096-bit key (traditional PEM, AES-256-CBC, the form mbed TLS 2.28 reads), its
// self-signed certificate named after the key id, and an EC key under an RSA key's name. Made
// once per build folder: the test processes share them.
fs::path keyFolder() {
    static const fs::path folder = [] {
        const fs::path final = fs::path(MORV_BINARY_DIR) / "test-keys" / "signature";
        if (fs::exists(final / "done")) return final;
        fs::create_directories(final.parent_path());
        const fs::path work = final.parent_path() / ("signature." + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        const std::string pass = std::string("pass:'") + kPassword + "'";
        const fs::path key = work / (std::string(kKeyId) + ".key");
        EXPECT_EQ(run("openssl genrsa -aes256 -traditional -passout " + pass + " -out " +
                      quoted(key) + " 4096"),
                  0);
        EXPECT_EQ(run("openssl req -new -x509 -key " + quoted(key) + " -passin " + pass +
                      " -subj /CN=" + kKeyId + " -days 36500 -out " +
                      quoted(work / (std::string(kKeyId) + ".pem"))),
                  0);
        EXPECT_EQ(run("openssl ecparam -genkey -name prime256v1 -noout | openssl ec -aes256 "
                      "-passout " +
                      pass + " -out " + quoted(work / "ecuser.114.key")),
                  0);
        writeFile(work / "done", "");
        // Another test process may have finished first: its folder is as good as ours.
        std::error_code error;
        fs::rename(work, final, error);
        if (error) fs::remove_all(work);
        return final;
    }();
    return folder;
}

std::string prefix() {
    return keyFolder().string() + "/";
}

class TextSignature : public ::testing::Test {
protected:
    LibraryClock::ScopedFixedTime clock_{2014, 12, 5};

    // Signs or fails the test.
    std::string sign(std::string_view text, std::int32_t intelligent = 0, std::int32_t notary = 0) {
        std::string signedText;
        EXPECT_EQ(
            Morsignature2(text, &signedText, kSigner, prefix(), kPassword, intelligent, notary),
            MorvResult::kOk);
        return signedText;
    }

    // The block as the signer lays it out, around a given base64 line.
    static std::string block(const std::string& base64, const std::string& end = " M1") {
        return "\r\r---SIGN " + std::string(kKeyId) + "  (signature morvella)\r" + base64 +
               "\r---ENDSIGN" + end + "\r\r";
    }

    static std::string base64Line(const std::string& signedText) {
        auto start = signedText.find(")\r") + 2;
        if (signedText.compare(start, 6, "TEX|  ") == 0) start += 6;
        return signedText.substr(start, signedText.find('\r', start) - start);
    }
};

TEST_F(TextSignature, MatchesOpensslOverTheSameDigestAndOpensslAcceptsIt) {
    const std::string signedText = sign("abc");
    const std::string line = base64Line(signedText);
    EXPECT_EQ(signedText, "abc" + block(line));

    const fs::path work = fs::temp_directory_path() / ("sig-openssl-" + std::to_string(getpid()));
    fs::create_directories(work);
    writeFile(work / "text", "abc");
    ASSERT_EQ(run("openssl dgst -sha512 -binary -out " + quoted(work / "digest") + " " +
                  quoted(work / "text")),
              0);
    ASSERT_EQ(readFile(work / "digest").size(), 64u);
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + quoted(keyFolder() / "alice.114.key") +
                  " -passin pass:'" + kPassword + "' -in " + quoted(work / "digest") + " -out " +
                  quoted(work / "sig")),
              0);
    const std::string reference = readFile(work / "sig");
    ASSERT_EQ(reference.size(), 512u);
    unsigned char encoded[1024];
    std::size_t length = 0;
    ASSERT_EQ(mbedtls_base64_encode(encoded, sizeof encoded, &length,
                                    reinterpret_cast<const unsigned char*>(reference.data()),
                                    reference.size()),
              0);
    EXPECT_EQ(line, std::string(reinterpret_cast<const char*>(encoded), length));

    unsigned char decoded[1024];
    ASSERT_EQ(
        mbedtls_base64_decode(decoded, sizeof decoded, &length,
                              reinterpret_cast<const unsigned char*>(line.data()), line.size()),
        0);
    writeFile(work / "ours", std::string_view(reinterpret_cast<const char*>(decoded), length));
    EXPECT_EQ(
        run("openssl pkeyutl -verify -certin -inkey " + quoted(keyFolder() / "alice.114.pem") +
            " -in " + quoted(work / "digest") + " -sigfile " + quoted(work / "ours")),
        0);
    fs::remove_all(work);
}

TEST_F(TextSignature, NotaryNumberIsWrittenAndReadWhole) {
    for (std::int32_t notary : {3, 12, 4096}) {
        const std::string signedText = sign("compte rendu", 0, notary);
        const std::string end = " M1N" + std::to_string(notary);
        EXPECT_EQ(signedText, "compte rendu" + block(base64Line(signedText), end));
        TypMorSignature2 reader;
        TypMorSignature2::SignedBlock parsed;
        EXPECT_EQ(reader.SplitSignedBlock(signedText, parsed), MorvResult::kOk);
        EXPECT_EQ(parsed.notary, notary);
        EXPECT_EQ(parsed.mode, 1);
        EXPECT_EQ(parsed.keyId, kKeyId);
        EXPECT_EQ(Morsignature2Verify(signedText, prefix()), MorvResult::kOk);
    }
}

struct Placement {
    std::string name;
    std::string text;
    std::size_t blockAt;  // where the block starts in the signed text
    bool prefixed;
};

void PrintTo(const Placement& placement, std::ostream* out) {
    *out << placement.name;
}

class SignaturePlacement : public TextSignature, public ::testing::WithParamInterface<Placement> {};

TEST_P(SignaturePlacement, PutsTheBlockWhereItBelongsAndTheCheckerFindsTheText) {
    const Placement& c = GetParam();
    const std::string signedText = sign(c.text, 1);
    std::string expectedBlock = block(base64Line(signedText));
    if (c.prefixed) expectedBlock = TypMorSignature2::Texiser(expectedBlock);
    EXPECT_EQ(signedText, c.text.substr(0, c.blockAt) + expectedBlock + c.text.substr(c.blockAt));
    EXPECT_EQ(Morsignature2Verify(signedText, prefix()), MorvResult::kOk);
    EXPECT_EQ(Morsignature2Verify(signedText), MorvResult::kOk);
}

const std::string kLong(60, 'x');
INSTANTIATE_TEST_SUITE_P(
    Cases, SignaturePlacement,
    ::testing::Values(Placement{"BeforeCrLfOfMarker", "texte\r\n****FIN****\r\n", 5, false},
                      Placement{"BeforeCrOfMarker", "texte\r****FIN****\r", 5, false},
                      Placement{"BeforeLfOfMarker", "texte\n****FIN****", 5, false},
                      Placement{"MarkerAtTheVeryEnd", "texte\r****FIN****", 5, false},
                      Placement{"MarkerTooFarFromTheEnd", "texte\r****FIN****\r" + kLong,
                                18 + kLong.size(), false},
                      Placement{"NoMarker", "texte\r", 6, false},
                      Placement{"LabSectionPrefixesTheBlock", "****LAB****\rtexte\r****FIN****\r",
                                17, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(TextSignature, TextsThatNormaliseAlikeGetTheSameSignature) {
    const std::string reference = base64Line(sign("Ligne 1\rLigne 2 \x88\xE9"));
    for (const std::string variant :
         {"\r\n \nLigne 1\r\nLigne 2 \x88\xE9", "Ligne 1\rLigne 2 \x88\xA0  \r\r",
          "Ligne 1\r\nLigne 2 \x88\x80 \r\n"}) {
        EXPECT_EQ(base64Line(sign(variant)), reference) << variant;
    }
    EXPECT_NE(base64Line(sign("Ligne 1\rLigne 2 \x8D\xE9")), reference);
}

TEST(TextSignatureNormalised, KeepsWhatTheDigestCovers) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \r\n", ""},
        {"\n\r a\r\nb\n\rc", "a\rb\n\rc"},
        {"a \r \r", "a"},
        {"a\n  ", "a\n"},
        {"\x80\x88\x8D\x8E\x8F\x9D\xFFz", "\xFF\x88\x8D\x8E\x8F\x9D\xFFz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypMorSignature2::MorSIGN2FiltrerTexteMode1(c.in), c.out) << c.in;
    }
}

TEST_F(TextSignature, CheckerWithCertificateRefusesWhatTheSignerDidNotSign) {
    const std::string signedText = sign("Resultat: 12.5 g/l", 1);
    std::string altered = signedText;
    altered.replace(altered.find("12.5"), 4, "21.5");
    EXPECT_EQ(Morsignature2Verify(altered, prefix()), MorvResult::kSignMismatch);
    // Without a certificate folder only the structure is checked.
    EXPECT_EQ(Morsignature2Verify(altered), MorvResult::kOk);

    std::string otherSignature = signedText;
    const auto line = signedText.find(")\r") + 2;
    otherSignature[line + 10] = otherSignature[line + 10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Morsignature2Verify(otherSignature, prefix()), MorvResult::kSignMismatch);

    // A block that lost its line ends cannot be told apart from the text.
    std::string squeezed = signedText;
    squeezed.erase(squeezed.find("\r\r---SIGN"), 1);
    EXPECT_EQ(Morsignature2Verify(squeezed, prefix()), MorvResult::kSignBlockBounds);

    const fs::path empty = fs::temp_directory_path() / ("sig-nocert-" + std::to_string(getpid()));
    fs::create_directories(empty);
    EXPECT_NE(Morsignature2Verify(signedText, empty.string() + "/"), MorvResult::kOk);
    fs::remove_all(empty);
}

TEST_F(TextSignature, CheckerRefusesMalformedBlocks) {
    const std::string line = base64Line(sign("abc"));
    const std::string good = "abc" + block(line);
    std::string shortSignature = good;
    shortSignature.replace(shortSignature.find(line), line.size(), line.substr(0, 340));
    std::string badKeyId = good;
    badKeyId.replace(badKeyId.find(kKeyId), sizeof kKeyId - 1, "../../etc/alice.114");
    std::string longKeyId = good;
    longKeyId.replace(longKeyId.find(kKeyId), sizeof kKeyId - 1, std::string(101, 'k'));
    // A symbol outside base64: a signature that cannot be read is a wrong signature.
    std::string notBase64 = good;
    notBase64[notBase64.find(line) + 100] = '*';
    const struct {
        std::string text;
        std::int32_t code;
    } cases[] = {
        {"abc", MorvResult::kSignNoBlock},
        {"abc\r---ENDSIGN M1\r---SIGN x.114  (signature morvella)\r", MorvResult::kSignNoBlock},
        {"abc" + block(line, " M2"), MorvResult::kSignBadMode},
        {"abc" + block(line, " M1N"), MorvResult::kSignBadModeText},
        {"abc" + block(line, " M"), MorvResult::kSignBadModeText},
        {"abc" + block(line, ""), MorvResult::kSignNoValue},
        {shortSignature, MorvResult::kSignBadLength},
        {notBase64, MorvResult::kSignBadLength},
        {badKeyId, MorvResult::kSignBadKeyId},
        {longKeyId, MorvResult::kSignBadKeyId},
        {good + std::string(1, '\0'), MorvResult::kTextHoldsNul},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Morsignature2Verify(c.text), c.code) << c.text;
        EXPECT_EQ(Morsignature2Verify(c.text, prefix()), c.code) << c.text;
    }
    EXPECT_EQ(Morsignature2Verify(good, prefix()), MorvResult::kOk);
}

TEST_F(TextSignature, SignerRefusesWhatItCannotSignWhole) {
    std::string out = "stale";
    EXPECT_EQ(
        Morsignature2(std::string_view("ab\0cd", 5), &out, kSigner, prefix(), kPassword, 0, 0),
        MorvResult::kTextHoldsNul);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Morsignature2("abc", &out, kSigner, prefix(), kPassword, 0, -1),
              MorvResult::kSignBadNotary);
    EXPECT_EQ(Morsignature2("abc", nullptr, kSigner, prefix(), kPassword, 0, 0),
              MorvResult::kSignNullArgument);
    EXPECT_EQ(Morsignature2("abc", &out, "ecuser", prefix(), kPassword, 0, 0),
              MorvResult::kSignKeyNotRsa);
    EXPECT_NE(Morsignature2("abc", &out, kSigner, prefix(), "wrong password", 0, 0),
              MorvResult::kOk);
    EXPECT_NE(Morsignature2("abc", &out, "nobody", prefix(), kPassword, 0, 0), MorvResult::kOk);
    EXPECT_EQ(Morsignature2("abc", &out, "../alice", prefix(), kPassword, 0, 0),
              MorvResult::kSignBadKeyId);
    EXPECT_EQ(Morsignature2("abc", &out, std::string(1001, 'u'), prefix(), kPassword, 0, 0),
              MorvResult::kSignPathTooLong);
    EXPECT_EQ(out, "");
}

// A key or certificate that cannot be loaded gives one of the library's own codes, never a
// number of the cryptographic toolkit that no reader of the library's codes would know.
TEST_F(TextSignature, KeysThatCannotBeLoadedGiveTheLibrarysCodes) {
    const fs::path work = fs::temp_directory_path() / ("sig-keys-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string folder = work.string() + "/";
    writeFile(
        work / "garbage.114.key",
        "-----BEGIN RSA PRIVATE KEY-----\nnot base64 at all !\n-----END RSA PRIVATE KEY-----\n");
    writeFile(work / "noise.114.key", "\x30\x82\x01 not a key");
    fs::copy_file(keyFolder() / "alice.114.key", work / "alice.114.key");
    // A folder where a file should be cannot be read as one.
    fs::create_directories(work / "folder.114.key" / "inside");
    writeFile(work / "alice.114.pem",
              "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    const struct {
        std::string user, folder, password;
        std::int32_t code;
    } cases[] = {
        {kSigner, prefix(), "wrong password", MorvResult::kSignWrongPassword},
        {kSigner, prefix(), "", MorvResult::kSignWrongPassword},
        {"garbage", folder, kPassword, MorvResult::kSignKeyMalformed},
        {"noise", folder, kPassword, MorvResult::kSignKeyMalformed},
        {"nobody", prefix(), kPassword, MorvResult::kFileNotFound},
        {"folder", folder, kPassword, MorvResult::kFileNotFound},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(Morsignature2("abc", &out, c.user, c.folder, c.password, 0, 0), c.code)
            << c.user << " / " << c.password;
        EXPECT_EQ(out, "");
    }

    const std::string signedText = sign("abc");
    EXPECT_EQ(Morsignature2Verify(signedText, folder), MorvResult::kSignCertificateMalformed);
    fs::remove(work / "alice.114.pem");
    EXPECT_EQ(Morsignature2Verify(signedText, folder), MorvResult::kFileNotFound);
    fs::create_directories(work / "alice.114.pem" / "inside");
    EXPECT_EQ(Morsignature2Verify(signedText, folder), MorvResult::kFileNotFound);
    fs::remove_all(work);
}

TEST_F(TextSignature, KillDropsTheKey) {
    TypMorSignature2 signer;
    signer.InitCreate();
    ASSERT_EQ(signer.LoadPrivateKey(kSigner, prefix(), kPassword), MorvResult::kOk);
    std::string id;
    EXPECT_EQ(signer.GetKeyID(&id), MorvResult::kOk);
    EXPECT_EQ(id, kKeyId);
    signer.Kill();
    EXPECT_EQ(signer.GetKeyID(&id), MorvResult::kSignNoKey);
    std::string out;
    EXPECT_EQ(signer.SignText("abc", &out, 0), MorvResult::kSignNoKey);
    EXPECT_EQ(out, "");
}

TEST(TextSignatureModeText, ReadsModeAndNotary) {
    const struct {
        std::string text;
        std::int32_t code, mode, notary;
    } cases[] = {
        {"M1", MorvResult::kOk, 1, -1},           {"M0N7", MorvResult::kOk, 0, 7},
        {"M1N12", MorvResult::kOk, 1, 12},        {"M1N3x", MorvResult::kSignBadModeText, 1, -1},
        {"M2N1", MorvResult::kSignBadMode, 2, 1}, {"M", MorvResult::kSignBadModeText, -1, -1},
    };
    for (const auto& c : cases) {
        std::int32_t mode = 0;
        std::int32_t notary = 0;
        EXPECT_EQ(TypMorSignature2::ExtractModeNotaire(c.text, mode, notary), c.code) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
        EXPECT_EQ(notary, c.notary) << c.text;
    }
}

}  // namespace
