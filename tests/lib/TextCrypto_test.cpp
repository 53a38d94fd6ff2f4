// Text encryption and decryption end to end over real key files: message framing, the cipher's
// text form, key files advancing, parameters, the exported C forms and the file forms.
#include "crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mbedtls/sha1.h>

#include <array>
#include <fstream>
#include <memory>

#include "Armour.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "ResultCodes.h"
#include "TypUtils.h"

namespace {

// Binary mode keeps every byte as stored, so line ends and a stray NUL would show up in
// comparisons. A file that cannot be opened reads as an empty string, the same as an empty file.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, destroyed at the end of the statement. The bytes are therefore
// flushed and the file closed before the code under test opens it.
void writeFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Hashes with mbed TLS directly, so that the expected message id is worked out apart from
// TextCrypto. The 20 digest bytes become 40 hexadecimal digits.
std::string sha1Hex(std::string_view data) {
    std::array<unsigned char, 20> digest{};
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     digest.data());
    return TypUtilsUnix::Hexadecimalise(digest);
}

// Owns a text returned by the exported functions.
struct Released {
    // unique_ptr calls this only for a non-null pointer, so a LibraryText that holds nothing is
    // fine.
    void operator()(char* text) const { MorvDisposePtr(text); }
};
using LibraryText = std::unique_ptr<char, Released>;

// Gives each test a fresh key folder with one key file for Master and one for alice, under a fixed
// clock. Members are built in declaration order: the clock comes first, so it is already set when
// the constructor body adds the keys, and folder must stay before prefix, which is read from it.
class TextCryptoTest : public ::testing::Test {
protected:
    TextCryptoTest() {
        folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(5000, 1)});
        folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(7000, 2)});
    }

    std::filesystem::path keyPath(const std::string& owner) const {
        return folder.Clefs() / (owner + "." + KeyFileWriter::YearSuffix());
    }

    // The recipient is always bob with no copies, so every message made here carries
    // "#DESTBEGIN#bob,,#DESTEND#", 25 bytes. The tests that count bytes or compare whole parameter
    // strings rely on this.
    std::int32_t encrypt(std::string_view text, std::string& armoured, std::string& id,
                         std::string_view params = "", std::string_view user = "alice") {
        TextCrypto::EncryptRequest request;
        request.text = text;
        request.user = user;
        request.keyFolder = prefix;
        request.to = "bob";
        request.params = params;
        // Adds "#IDBEGIN#", 40 digits and "#IDEND#" to the message: 9 + 40 + 7 = 56 bytes.
        request.withMessageId = true;
        return TextCrypto::Encrypt(request, armoured, id);
    }

    // 5 December 2014, 09:03:07: year text "114", message-id digits "114115937".
    LibraryClock::ScopedFixedTime clock{2014, 12, 5, 9, 3, 7};
    TempKeyFolder folder;
    std::string prefix = folder.Prefix();
};

TEST_F(TextCryptoTest, RoundTripWithParametersAndMessageId) {
    // Windows-1252 with LF: accents come back, the single quotes become apostrophes.
    const std::string text = "R\xE9sultat: 3 \x80\n\x91ok\x92 line\n";
    std::string armoured;
    std::string id;
    ASSERT_EQ(encrypt(text, armoured, id, "#REPLYTOBEGIN#lab@x#REPLYTOEND#"), 0);

    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9A-F]{40}"));
    // The id covers document, recipients and the caller's parameters, then the clock's digits.
    EXPECT_EQ(id, sha1Hex(text + "#DESTBEGIN#bob,,#DESTEND##REPLYTOBEGIN#lab@x#REPLYTOEND#" +
                          "114115937"));
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". Master's line precedes the user's, and both say MID 1 because each key file
    // is at its first message.
    EXPECT_EQ(armoured.rfind("$MORVELLA initial, clef v1 Master.114 MID 1\n"
                             "$MORVELLA initial, clef v1 alice.114 MID 1\n\n#BINASCII1#\n",
                             0),
              0u);

    TextCrypto::Decrypted out;
    ASSERT_EQ(TextCrypto::Decrypt(armoured, prefix, out), 0);
    // Only the quotes \x91 and \x92 change; \xE9 and \x80 return as they were. The id checked
    // above was hashed over the text as given, so hashing this returned text would not reproduce
    // it.
    EXPECT_EQ(out.plain, "R\xE9sultat: 3 \x80\n'ok' line\n");
    // The order is fixed: recipients, the caller's parameters, then the id. The id goes last and
    // is not part of its own hash.
    EXPECT_EQ(out.params,
              "#DESTBEGIN#bob,,#DESTEND##REPLYTOBEGIN#lab@x#REPLYTOEND##IDBEGIN#" + id + "#IDEND#");
    EXPECT_EQ(out.messageId, id);
}

TEST_F(TextCryptoTest, KeyFilesAdvanceByTheLayersTheyMade) {
    const std::string text = "hello";
    std::string armoured;
    std::string id;
    ASSERT_EQ(encrypt(text, armoured, id), 0);
    // Message: 5 + 25 (recipients block) + 56 (id parameter) = 86 bytes.
    const TypKeyHeader master = KeyFileWriter::ReadHeader(keyPath("Master"));
    const TypKeyHeader user = KeyFileWriter::ReadHeader(keyPath("alice"));
    // One key byte is used for each message byte, so Master's offset moves from 0 to 86.
    EXPECT_EQ(master.offset, 86);
    EXPECT_EQ(master.nummessage, 1);
    // The user's layer is laid over Master's finished layer, which is the 86 message bytes plus a
    // 224-byte header. It therefore uses 310 key bytes, and its own header brings the total to 310
    // + 224 = 534.
    EXPECT_EQ(user.offset, 86 + 224);
    EXPECT_EQ(user.nummessage, 1);
    // The armour carries both layers: 86 + 448 bytes.
    std::vector<unsigned char> layers;
    ASSERT_EQ(Armour::read(armoured, layers), 0);
    EXPECT_EQ(layers.size(), 86u + 448u);

    // A second message uses the following key bytes and still decrypts.
    std::string second;
    ASSERT_EQ(encrypt("again", second, id), 0);
    EXPECT_EQ(KeyFileWriter::ReadHeader(keyPath("Master")).nummessage, 2);
    TextCrypto::Decrypted out;
    // The first message is read after both key files have moved on, so decryption cannot depend on
    // their current offsets.
    ASSERT_EQ(TextCrypto::Decrypt(armoured, prefix, out), 0);
    EXPECT_EQ(out.plain, "hello");
    ASSERT_EQ(TextCrypto::Decrypt(second, prefix, out), 0);
    EXPECT_EQ(out.plain, "again");
}

// The document holds complete parameter blocks of its own. Decryption must split at the block that
// encryption added, not at the first marker it meets; otherwise the text would be cut after "see
// ", and mallory and FAKE would pass for the real recipient and id.
TEST_F(TextCryptoTest, DocumentHoldingTheRecipientsMarkerComesBackWhole) {
    const std::string text = "see #DESTBEGIN#mallory,,#DESTEND# and #IDBEGIN#FAKE#IDEND# here";
    std::string armoured;
    std::string id;
    ASSERT_EQ(encrypt(text, armoured, id), 0);
    TextCrypto::Decrypted out;
    ASSERT_EQ(TextCrypto::Decrypt(armoured, prefix, out), 0);
    EXPECT_EQ(out.plain, text);
    EXPECT_EQ(out.params, "#DESTBEGIN#bob,,#DESTEND##IDBEGIN#" + id + "#IDEND#");
    EXPECT_EQ(out.messageId, id);
}

TEST_F(TextCryptoTest, EmptyTextGivesRecipientsBlockOnly) {
    LibraryText result;
    char* raw = nullptr;
    // This form adds no message id, so the parameters checked below hold the recipients block
    // alone.
    ASSERT_EQ(crypterMem2("", &raw, "alice", prefix.c_str(), "bob", "c", "d"), 0);
    result.reset(raw);
    char* plain = nullptr;
    char* params = nullptr;
    ASSERT_EQ(decrypterMem3(result.get(), &plain, prefix.c_str(), &params), 0);
    const LibraryText plainText(plain);
    const LibraryText paramText(params);
    // EXPECT_STREQ tells a null pointer from "", so an empty document must come back as a real,
    // empty string.
    EXPECT_STREQ(plain, "");
    EXPECT_STREQ(params, "#DESTBEGIN#bob,c,d#DESTEND#");
}

// Both key files have to be found before either is advanced. If Master moved first, its key bytes
// would be spent on a message that was never made.
TEST_F(TextCryptoTest, MissingUserKeyFailsBeforeTheMasterAdvanced) {
    // A non-null start value, never dereferenced, proves that the call itself sets the pointer to
    // null on failure. The "stale" id serves the same purpose.
    char* raw = reinterpret_cast<char*>(1);
    char id[TextCrypto::kMessageIdBuffer] = "stale";
    EXPECT_EQ(crypterMem4("hello", &raw, "nobody", prefix.c_str(), "bob", "", "", "", id),
              MorvResult::kFileNotFound);
    EXPECT_EQ(raw, nullptr);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(KeyFileWriter::ReadHeader(keyPath("Master")).nummessage, 0);
}

TEST_F(TextCryptoTest, KeyNamesFromCallersStayInsideClefs) {
    // A key file that a hostile name would reach if it were used as a path.
    folder.AddKey({.owner = "outside",
                   .key = KeyFileWriter::PatternKey(100, 3),
                   .fileName = "../outside.114"});
    // Without this check the refusals below could pass merely because the file was not there.
    ASSERT_TRUE(std::filesystem::exists(folder.Root() / "outside.114"));
    for (const char* user : {"../outside", "/etc/passwd", "", "..", "a\nb"}) {
        char* raw = nullptr;
        EXPECT_EQ(crypterMem3("x", &raw, user, prefix.c_str(), "bob", "", "", ""),
                  MorvResult::kFileNotFound)
            << user;
        EXPECT_EQ(raw, nullptr);
    }
    // The error code alone would not show that the file was left alone; its message count does.
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Root() / "outside.114").nummessage, 0);
}

TEST_F(TextCryptoTest, DecryptionFailuresGiveTheirCodes) {
    std::string armoured;
    std::string id;
    ASSERT_EQ(encrypt("secret", armoured, id), 0);
    std::string otherFolder = TempKeyFolder().Prefix();  // removed again: no key files at all
    struct Case {
        const char* what;
        std::string text;
        std::string keyFolder;
        std::int32_t code;
    };
    std::string corrupted = armoured;
    // The marker line is 12 characters long, so this symbol lies 18 characters into what follows
    // it. The markers stay intact, and the swap between A and B guarantees a real change.
    char& symbol = corrupted[corrupted.find("#BINASCII1#\n") + 30];
    symbol = symbol == 'A' ? 'B' : 'A';
    // An armour of 223 bytes: shorter than a layer header.
    const std::string shortLayer = Armour::write(std::string(223, 'x'));
    const Case cases[] = {
        {"no armour", "just text", prefix, MorvResult::kArmourMalformed},
        {"checksum", corrupted, prefix, MorvResult::kArmourChecksum},
        {"layer too short", shortLayer, prefix, MorvResult::kLayerTooShort},
        {"key folder without keys", armoured, otherFolder, MorvResult::kLayerKeyMissing},
    };
    for (const auto& c : cases) {
        TextCrypto::Decrypted out;
        // Old content in the result must be cleared on failure, so that a caller who ignores the
        // code does not take it for the decrypted text.
        out.plain = "stale";
        EXPECT_EQ(TextCrypto::Decrypt(c.text, c.keyFolder, out), c.code) << c.what;
        EXPECT_EQ(out.plain, "") << c.what;
        char* plain = reinterpret_cast<char*>(1);
        char messageId[TextCrypto::kMessageIdBuffer] = "stale";
        EXPECT_EQ(decrypterMem4(c.text.c_str(), &plain, c.keyFolder.c_str(), messageId), c.code);
        EXPECT_EQ(plain, nullptr);
        EXPECT_STREQ(messageId, "");
    }
}

TEST_F(TextCryptoTest, ExportedFormsCarryIdAndReplyTo) {
    char* raw = nullptr;
    char id[TextCrypto::kMessageIdBuffer] = {};
    ASSERT_EQ(
        crypterMem4("doc", &raw, "alice", prefix.c_str(), "bob", "", "", "#TGBEGIN#7#TGEND#", id),
        0);
    LibraryText armoured(raw);
    EXPECT_EQ(std::string(id).size(), 40u);
    char* plain = nullptr;
    char back[TextCrypto::kMessageIdBuffer] = "stale";
    ASSERT_EQ(decrypterMem4(armoured.get(), &plain, prefix.c_str(), back), 0);
    LibraryText plainText(plain);
    EXPECT_STREQ(plain, "doc");
    EXPECT_STREQ(back, id);

    // Reply-to: the empty one adds no parameter; a given one comes back.
    for (const char* replyTo : {"", "lab@example.org"}) {
        ASSERT_EQ(crypterMemPriv3("doc", &raw, "alice", prefix.c_str(), "bob", "", "", replyTo), 0);
        // Each returned text gets its owner straight after the call. The next call overwrites raw
        // without releasing it, and reset frees the text of the previous round.
        armoured.reset(raw);
        char* params = nullptr;
        ASSERT_EQ(decrypterMem3(armoured.get(), &plain, prefix.c_str(), &params), 0);
        plainText.reset(plain);
        LibraryText paramText(params);
        EXPECT_EQ(std::string(params).find("REPLYTO") != std::string::npos, *replyTo != '\0');
        char value[TextCrypto::kParamValueBytes] = "stale";
        // With no reply-to in the message the buffer must come back empty, not still holding
        // "stale".
        ASSERT_EQ(decrypterMemPriv3(armoured.get(), &plain, prefix.c_str(), value), 0);
        plainText.reset(plain);
        EXPECT_STREQ(value, replyTo);
    }
    // The longest reply-to still comes back; a longer one is refused rather than lost.
    const std::string longest(TextCrypto::kMaxReplyToBytes, 'r');
    ASSERT_EQ(crypterMemPriv3("doc", &raw, "alice", prefix.c_str(), "bob", "", "", longest.c_str()),
              0);
    armoured.reset(raw);
    char value[TextCrypto::kParamValueBytes] = "stale";
    ASSERT_EQ(decrypterMemPriv3(armoured.get(), &plain, prefix.c_str(), value), 0);
    plainText.reset(plain);
    EXPECT_EQ(value, longest);
    const std::string tooLong = longest + "r";
    EXPECT_EQ(crypterMemPriv3("doc", &raw, "alice", prefix.c_str(), "bob", "", "", tooLong.c_str()),
              MorvResult::kFailed);
    // The pointer still held the previous text, which armoured owns, so setting it to null here
    // loses nothing.
    EXPECT_EQ(raw, nullptr);
}

TEST_F(TextCryptoTest, FileFormsNameTheirTargetsAndKeepThemOnFailure) {
    const auto source = folder.Root() / "a.txt";
    writeFile(source, "line one\nline two\n");
    ASSERT_EQ(crypter2(source.c_str(), "alice", prefix.c_str(), "bob", "", "", 0), 0);
    const auto encrypted = folder.Root() / "a.txt.mor";
    ASSERT_TRUE(std::filesystem::exists(encrypted));
    EXPECT_EQ(fileText(encrypted).back(), '\n');  // no terminating NUL in files
    EXPECT_EQ(fileText(source), "line one\nline two\n");

    ASSERT_EQ(decrypter2(encrypted.c_str(), prefix.c_str(), 0), 0);
    // The suffix is added to the whole name rather than replacing ".mor", so a.txt is not
    // overwritten.
    EXPECT_EQ(fileText(folder.Root() / "a.txt.mor.txt"), "line one\nline two\n");

    // A failing decryption leaves an existing target as it was.
    const auto corrupt = folder.Root() / "bad.mor";
    // The markers are in place but no data follows the first line, so the armour is refused as
    // malformed.
    writeFile(corrupt, "#BINASCII1#\n00000010FFFFFFFF\n#ENDBINASCII1#\n");
    const auto target = folder.Root() / "kept.txt";
    writeFile(target, "precious");
    EXPECT_EQ(decrypter3(corrupt.c_str(), target.c_str(), prefix.c_str(), 0),
              MorvResult::kArmourMalformed);
    // The target must not be opened for writing until decryption has succeeded, since opening it
    // would already empty it.
    EXPECT_EQ(fileText(target), "precious");
    // So does a failing encryption, and a missing source gives -1.
    EXPECT_EQ(crypter3(source.c_str(), target.c_str(), "nobody", prefix.c_str(), "", "", "", 0),
              MorvResult::kFileNotFound);
    EXPECT_EQ(fileText(target), "precious");
    EXPECT_EQ(crypter3((folder.Root() / "missing").c_str(), target.c_str(), "alice", prefix.c_str(),
                       "", "", "", 0),
              MorvResult::kFailed);
}

TEST_F(TextCryptoTest, FileFormsCarryReplyToAndTraceWhenVerbose) {
    const auto source = folder.Root() / "r.txt";
    writeFile(source, "x");
    const auto encrypted = folder.Root() / "r.mor";
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(crypterPriv3(source.c_str(), encrypted.c_str(), "alice", prefix.c_str(), "bob", "",
                           "", "lab@x", 1),
              0);
    const std::string trace = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(trace, ::testing::StartsWith("Morvella Shell - version 1.01 - DORLAN\n"
                                             "Source filename: "));
    // 114 is 2014 - 1900 from the fixed clock, and the length 1 is the single "x" in the source.
    EXPECT_THAT(trace, ::testing::HasSubstr("Year-1900: 114\nSource Length: 1\nMaster Key: "));
    EXPECT_THAT(trace, ::testing::HasSubstr("GetKeyComment: $MORVELLA initial, clef v1 alice.114"));
    EXPECT_THAT(trace, ::testing::HasSubstr("End of encoding process\nTarget File: "));

    char replyTo[TextCrypto::kParamValueBytes] = "stale";
    const auto plain = folder.Root() / "r.out";
    ASSERT_EQ(decrypterPriv3(encrypted.c_str(), plain.c_str(), prefix.c_str(), replyTo, 0), 0);
    EXPECT_STREQ(replyTo, "lab@x");
    EXPECT_EQ(fileText(plain), "x");
}

TEST_F(TextCryptoTest, AcknowledgementText) {
    EXPECT_EQ(TextCrypto::Acknowledgement("ABC"),
              "<ACKSUIVI><ID>ABC</ID><LOCALTIME>2014-12-05 09:03:07</LOCALTIME></ACKSUIVI>");
    // The fixed tags and the 19-character time take 72 bytes; the id adds 40 and the terminating
    // NUL one more.
    char output[73 + 40];
    GenererAccuse(nullptr, std::string(40, 'F').c_str(), output);
    EXPECT_EQ(std::string(output).size(), 72u + 40u);
    // An empty id gives an empty text, not an acknowledgement with an empty ID element.
    GenererAccuse(nullptr, "", output);
    EXPECT_STREQ(output, "");
    // Nothing to compare: a null output buffer must simply be survived.
    GenererAccuse(nullptr, "ABC", nullptr);
}

TEST(TextHelpers, PositionsAndCase) {
    // Positions count from 0, so "DEST" after the "#" is at 1. That leaves -1 for "not found", and
    // an empty search text is found at 0.
    EXPECT_EQ(MyPos("#DESTBEGIN#", "DEST"), 1);
    EXPECT_EQ(MyPos("abc", "x"), -1);
    EXPECT_EQ(MyPos("abc", ""), 0);
    char text[] = "mIxed \xE9z";
    // The array is changed in place and its length in bytes returned. Only ASCII letters are
    // raised: \xE9 stays as it is.
    EXPECT_EQ(Myupperstring(text), 8);
    EXPECT_STREQ(text, "MIXED \xE9Z");
    char name[] = "x";
    MORClefParDefaut(nullptr, name);
    EXPECT_STREQ(name, "");
}

}  // namespace
