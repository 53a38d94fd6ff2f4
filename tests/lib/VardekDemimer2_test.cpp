// The second MIME unpacker: which part goes to which file, what it gives back, and that names
// from the mail never leave their folder nor replace another part's file. Real mails are checked
// against GMime's decoding of the same parts (text bodies brought to ISO-8859-1, as the model
// does).
#include "VardekDemimer2.h"
#include "GMimeReference.h"
#include "MimeUnpacker.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace MorvResult;
using Files = std::map<std::string, std::string>;
using namespace std::string_literals;

class Demimer2 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "demimer2-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* sub : {"mail", "html", "pj"}) fs::create_directory(root_ / sub);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::int32_t unpack(const std::string& mail) const {
        const std::string base = root_.string() + "/";
        return VardekDemimer2(mail, base + "mail", base + "html/", base + "pj");
    }

    Files written() const {
        Files found;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            found[fs::relative(entry.path(), root_).string()] = content.str();
        }
        return found;
    }

    fs::path root_;
};

std::string mixed(const std::string& parts) {
    return "Subject: t\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n\r\n" + parts +
           "--P--\r\n";
}

std::string part(const std::string& headers, const std::string& body) {
    return "--P\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

TEST_F(Demimer2, WhereEachPartGoes) {
    const struct {
        const char* name;
        std::string mail;
        std::int32_t result;
        Files files;
    } cases[] = {
        {"single plain part",
         "Subject: s\r\nContent-Type: text/plain\r\n\r\nbonjour\r\n",
         kOk,
         {{"mail/corps.txt", "bonjour\r\n"}}},
        {"text and named report",
         mixed(part("Content-Type: text/plain", "texte") +
               part("Content-Type: application/octet-stream; name=\"cr.hpr\"", "rapport")),
         kOk,
         {{"mail/corps.txt", "texte"}, {"pj/cr.hpr", "rapport"}}},
        {"type in capitals",
         mixed(part("Content-Type: TEXT/HTML", "<p>x</p>")),
         kOk,
         {{"html/corps.html", "<p>x</p>"}}},
        {"unnamed image last",
         mixed(part("Content-Type: text/plain", "t") + part("Content-Type: image/png", "png")),
         kDemimer2AttachmentNotWritten,
         {{"mail/corps.txt", "t"}}},
        {"part without any header", mixed("--P\r\n\r\nnu\r\n"), kOk, {{"mail/corps.txt", "nu"}}},
        {"two plain parts keep both",
         mixed(part("Content-Type: text/plain", "un") + part("Content-Type: text/plain", "deux")),
         kOk,
         {{"mail/corps.txt", "un"}, {"mail/corps-2.txt", "deux"}}},
        {"two attachments of one name keep both",
         mixed(part("Content-Disposition: attachment; filename=\"a.txt\"", "1") +
               part("Content-Disposition: attachment; filename=\"a.txt\"", "2")),
         kOk,
         {{"pj/a.txt", "1"}, {"pj/a-2.txt", "2"}}},
        {"a name with folders keeps only its last name",
         mixed(part("Content-Disposition: attachment; filename=\"../../escape.txt\"", "e")),
         kOk,
         {{"pj/escape.txt", "e"}}},
        {"a name that is no name is refused",
         mixed(part("Content-Disposition: attachment; filename=\"a/..\"", "e")),
         kMimeBadName,
         {}},
        {"a single part whose name holds a NUL is refused",
         "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
         "filename=\"r.exe\0.pdf\"\r\n\r\ndata"s,
         kMimeBadName,
         {}},
        {"a nested multipart reusing the outer boundary keeps the part after it",
         mixed(part("Content-Type: text/plain", "t") +
               "--P\r\nContent-Type: multipart/related; boundary=P\r\n\r\n" +
               part("Content-Type: image/gif; name=logo.gif", "gif") + "--P--\r\n" +
               part("Content-Disposition: attachment; filename=dossier.zip", "zip")),
         kOk,
         {{"mail/corps.txt", "t"}, {"pj/logo.gif", "gif"}, {"pj/dossier.zip", "zip"}}},
        {"a part after the closing delimiter is never written",
         mixed(part("Content-Type: text/plain", "t")) +
             part("Content-Disposition: attachment; filename=cache.exe", "MZ") + "--P--\r\n",
         kOk,
         {{"mail/corps.txt", "t"}}},
        {"a nested multipart reusing the outer boundary, then a part after the end",
         mixed("--P\r\nContent-Type: multipart/related; boundary=P\r\n\r\n" +
               part("Content-Type: image/gif; name=logo.gif", "gif") + "--P--\r\n" +
               part("Content-Disposition: attachment; filename=dossier.zip", "zip")) +
             part("Content-Disposition: attachment; filename=cache.exe", "MZ"),
         kOk,
         {{"pj/logo.gif", "gif"}, {"pj/dossier.zip", "zip"}}},
        {"a boundary that never appears gives the body whole as text",
         "Content-Type: multipart/mixed; boundary=P\r\n\r\nBonjour\r\n--Q--\r\n",
         kOk,
         {{"mail/corps.txt", "Bonjour\r\n--Q--\r\n"}}},
        {"an empty multipart body writes nothing and says so",
         "Content-Type: multipart/mixed; boundary=P\r\n\r\n\r\n",
         kModelNoParts,
         {}},
        {"an html mail ending after a delimiter has no empty text part",
         "Content-Type: multipart/mixed; boundary=P\r\n\r\n" +
             part("Content-Type: text/html", "<p>h</p>") + "--P\r\n",
         kOk,
         {{"html/corps.html", "<p>h</p>"}}},
        {"alternative writes its first part",
         "Content-Type: multipart/alternative; boundary=P\r\n\r\n" +
             part("Content-Type: text/plain", "t") + part("Content-Type: text/html", "h") +
             "--P--\r\n",
         kOk,
         {{"mail/corps.txt", "t"}}},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        SetUp();
        EXPECT_EQ(unpack(c.mail), c.result) << c.name;
        EXPECT_EQ(written(), c.files) << c.name;
    }
}

TEST_F(Demimer2, AMissingFolderGivesTheCodeOfItsKind) {
    fs::remove_all(root_ / "html");
    EXPECT_EQ(unpack(mixed(part("Content-Type: text/html", "h"))), kDemimer2HtmlNotWritten);
    fs::remove_all(root_ / "mail");
    EXPECT_EQ(unpack(mixed(part("Content-Type: text/plain", "t"))), kDemimer2BodyNotWritten);
    // An earlier failure is replaced by the result of the last part.
    EXPECT_EQ(unpack(mixed(part("Content-Type: text/plain", "t") +
                           part("Content-Disposition: attachment; filename=x", "x"))),
              kOk);
}

TEST_F(Demimer2, DeepNestingIsRefusedAfterWritingWhatLiesAbove) {
    std::string mail;
    std::string tail;
    for (int level = 0; level < kVardekMaxNesting + 3; ++level) {
        const std::string b = "b" + std::to_string(level);
        mail += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b +
                "\r\nContent-Disposition: attachment; filename=l" + std::to_string(level) +
                "\r\n\r\nx\r\n--" + b + "\r\n";
        tail = "\r\n--" + b + "--\r\n" + tail;
    }
    EXPECT_EQ(unpack(mail + "Content-Type: text/plain\r\n\r\ndeep" + tail), kMimeTooDeep);
    EXPECT_EQ(written().size(), static_cast<std::size_t>(kVardekMaxNesting + 1));
}

struct RealCase {
    const char* fixture;
    std::map<std::string, int> fromLeaf;  // file -> GMime leaf index (depth first)
};

class Demimer2RealMail : public Demimer2,
                         public ::testing::WithParamInterface<std::tuple<RealCase, bool>> {};

TEST_P(Demimer2RealMail, WritesWhatGMimeDecodes) {
    const auto& [realCase, lfOnly] = GetParam();
    std::string mail = readFixture(realCase.fixture);
    if (lfOnly) mail = toLf(mail);
    const GMimeMail reference = gmimeRead(mail);
    Files expected;
    for (const auto& [file, leaf] : realCase.fromLeaf) {
        ASSERT_LT(static_cast<std::size_t>(leaf), reference.leaves.size());
        const GMimeLeaf& g = reference.leaves[static_cast<std::size_t>(leaf)];
        const bool utf8Text = g.contentType == "text/plain" &&
                              g_ascii_strncasecmp(g.charset.c_str(), "utf-8", 5) == 0;
        expected[file] = utf8Text ? utf8ToLatin1(g.bytes) : g.bytes;
    }
    EXPECT_EQ(unpack(mail), kOk);
    EXPECT_EQ(written(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Demimer2RealMail,
    ::testing::Combine(
        ::testing::Values(
            RealCase{"thunderbird-alternative-pdf.eml",
                     {{"mail/corps.txt", 0}, {"pj/r\xC3\xA9sultats du jour.pdf", 2}}},
            RealCase{"outlook-utf8-subject.eml",
                     {{"mail/corps.txt", 0},
                      {"pj/\xC3\xA9"
                       "chographie.png",
                       2}}},
            RealCase{
                "apple-mail-latin1.eml",
                {{"mail/corps.txt", 0}, {"pj/compte rendu d\xE9taill\xE9 de l'examen.xls", 1}}},
            RealCase{"outlook-related-type-after-boundary.eml",
                     {{"mail/corps.txt", 0}, {"pj/image001.png", 2}}},
            RealCase{"rfc2231-and-encoded-names.eml",
                     {{"mail/corps.txt", 0},
                      {"pj/r\xC3\xA9sultat final n\xC2\xB0"
                       "1.pdf",
                       1},
                      {"pj/note \xC3\xA0 lire.txt", 2},
                      {"pj/donn\xE9"
                       "es brutes.hpr",
                       3}}},
            RealCase{"notes-folded-boundary.eml",
                     {{"mail/corps.txt", 0}, {"pj/Compte rendu consultation.pdf", 2}}},
            RealCase{"thunderbird-7bit-8bit.eml",
                     {{"mail/corps.txt", 0}, {"pj/bilan-4471.csv", 1}}},
            RealCase{"mutt-quoted-names.eml",
                     {{"mail/corps.txt", 0},
                      {"pj/devis \"final\".pdf", 1},
                      {"pj/Rapport final v=2.xls", 2}}},
            RealCase{"single-part-7bit.eml", {{"mail/corps.txt", 0}}},
            RealCase{"reused-boundary.eml",
                     {{"mail/corps.txt", 0}, {"pj/logo.gif", 1}, {"pj/dossier.zip", 2}}},
            RealCase{"deep-nesting.eml",
                     {{"pj/level1.csv", 0},
                      {"pj/level2.csv", 1},
                      {"pj/level3.csv", 2},
                      {"pj/level4.csv", 3},
                      {"mail/corps.txt", 4}}}),
        ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).fixture;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-') c = '_';
        return name + (std::get<1>(info.param) ? "_Lf" : "_CrLf");
    });

}  // namespace
