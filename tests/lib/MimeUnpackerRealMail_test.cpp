// The MIME unpacker on mails shaped as real clients send them (tests/lib/fixtures/mail/, stored
// with CR LF line ends and also run with LF-only line ends). Base64 and quoted-printable parts
// must come out as GMime decodes them; where the unpacker differs on purpose (the Latin-1
// conversion under a UTF-8 subject, single-part bodies, message/rfc822 parts written as
// text) the test states the bytes it writes.
#include "GMimeReference.h"
#include "MimeBase64.h"
#include "MimeSearch.h"
#include "MimeUnpacker.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The leaf parts of a mail in depth-first order, as GMime decodes them; a message/rfc822 part
// counts as one empty leaf and is not entered.
std::vector<std::string> gmimeLeaves(const std::string& mail) {
    std::vector<std::string> leaves;
    for (GMimeLeaf& leaf : gmimeRead(mail).leaves) leaves.push_back(std::move(leaf.bytes));
    return leaves;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

enum class LineEnds { Both, CrLfOnly, LfOnly };

// What one written file must hold.
struct Expect {
    std::string file;        // relative to the work folder: "mail/...", "html/...", "pj/..."
    int leaf = -1;           // the GMime leaf it must equal, or -1
    std::string bytes = {};  // else these bytes (CR LF form; made LF-only with the mail)
    LineEnds lineEnds = LineEnds::Both;
    // Or else the mail's own bytes after the first "from" up to the next "to", or to the end
    // when "to" is empty (CR LF form).
    std::string from = {};
    std::string to = {};
};

std::string slice(const std::string& mail, const std::string& from, const std::string& to) {
    const std::size_t start = mail.find(from);
    if (start == std::string::npos) return "(no " + from + ")";
    const std::size_t end = to.empty() ? mail.size() : mail.find(to, start + from.size());
    if (end == std::string::npos) return "(no " + to + ")";
    return mail.substr(start + from.size(), end - start - from.size());
}

struct RealMail {
    std::string fixture;
    std::vector<Expect> expects;
};

std::ostream& operator<<(std::ostream& out, const RealMail& mail) {
    return out << mail.fixture;
}

// A private folder holding "mail/", "html/" and "pj/", removed afterwards.
class MailFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mimereal-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* sub : {"mail", "html", "pj"}) fs::create_directory(root_ / sub);
    }
    void TearDown() override { fs::remove_all(root_); }

    Files written() const {
        Files found;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file())
                found[fs::relative(entry.path(), root_).string()] = readFile(entry.path());
        }
        return found;
    }

    fs::path root_;
};

class RealMailUnpack : public MailFolders,
                       public ::testing::WithParamInterface<std::tuple<RealMail, bool>> {};

TEST_P(RealMailUnpack, WritesWhatTheMailCarries) {
    const auto& [realMail, lfOnly] = GetParam();
    std::string mail = readFixture(realMail.fixture);
    ASSERT_FALSE(mail.empty());
    if (lfOnly) mail = toLf(mail);

    const std::string base = root_.string() + "/";
    ASSERT_EQ(VardekDemimer(mail, base + "mail/", base + "html/", base + "pj/", 0),
              MorvResult::kOk);

    const std::vector<std::string> leaves = gmimeLeaves(mail);
    Files expected;
    for (const Expect& e : realMail.expects) {
        if (e.lineEnds == (lfOnly ? LineEnds::CrLfOnly : LineEnds::LfOnly)) continue;
        if (!e.from.empty()) {
            expected[e.file] =
                lfOnly ? slice(mail, toLf(e.from), toLf(e.to)) : slice(mail, e.from, e.to);
            continue;
        }
        if (e.leaf < 0) {
            expected[e.file] = lfOnly ? toLf(e.bytes) : e.bytes;
            continue;
        }
        ASSERT_LT(static_cast<std::size_t>(e.leaf), leaves.size()) << e.file;
        ASSERT_FALSE(leaves[e.leaf].empty()) << e.file;
        expected[e.file] = leaves[e.leaf];
    }
    EXPECT_EQ(written(), expected);
}

// Base64 attachments of every padding length and a binary one of some size, each wrapped at 76
// symbols: the bytes written are GMime's.
TEST_F(MailFolders, Base64AttachmentsAgreeWithGMime) {
    std::string mail = "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n\r\n";
    std::vector<std::string> names;
    for (const std::size_t size : {1, 2, 3, 4, 5, 6, 57, 58, 4099}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 197 + size) & 0xFF);
        std::string symbols((size + 2) / 3 * 4, '\0');
        encode64(bytes, symbols.data(), static_cast<std::uint32_t>(symbols.size()), nullptr);
        std::string wrapped;
        for (std::size_t at = 0; at < symbols.size(); at += 76)
            wrapped += symbols.substr(at, 76) + "\r\n";
        names.push_back("b" + std::to_string(size) + ".bin");
        mail +=
            "--P\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
            "attachment; filename=\"" +
            names.back() + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped;
    }
    mail += "--P--\r\n";
    const std::string base = root_.string() + "/";
    ASSERT_EQ(VardekDemimer(mail, base + "mail/", base + "html/", base + "pj/", 0),
              MorvResult::kOk);
    const std::vector<std::string> leaves = gmimeLeaves(mail);
    ASSERT_EQ(leaves.size(), names.size());
    Files expected;
    for (std::size_t i = 0; i < names.size(); ++i) expected["pj/" + names[i]] = leaves[i];
    EXPECT_EQ(written(), expected);
}

// The boundary of a folded Content-Type header, as GMime reads it.
TEST(RealMailBoundary, AgreesWithGMimeOnFoldedHeaders) {
    for (const std::string header : {
             "Content-Type: multipart/mixed;\r\n\tboundary=\"=_mixed\r\n 0047B2C8C1258A6F_=\"",
             "Content-Type: multipart/mixed; boundary=\r\n\t\"=_alternative 0047B2C8_=\"",
             "Content-Type: multipart/mixed; boundary=\"----=_Part_1\r\n\t_2\"",
             "Content-Type: multipart/mixed; boundary=\"a\r\n\t\tb\"; charset=x",
             "Content-Type: multipart/mixed; boundary=\r\n b1_x\r\n\t2 ;x=y",
             "Content-Type: multipart/mixed;\r\n boundary=\"a\\\"b\"",
         }) {
        for (const bool lfOnly : {false, true}) {
            std::string mail = "Subject: x\r\n" + header + "\r\n\r\n--x\r\n";
            if (lfOnly) mail = toLf(mail);
            std::string boundary;
            ASSERT_GT(GetBoundaryValue(mail, boundary), 0) << header;
            const GMimeMail reference = gmimeRead(mail);
            ASSERT_FALSE(reference.boundary.empty()) << header;
            EXPECT_EQ(boundary, "--" + reference.boundary) << header;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealMailUnpack,
    ::testing::Combine(
        ::testing::Values(
            RealMail{"thunderbird-alternative-pdf.eml",
                     {{"mail/corps.txt", 0},
                      {"html/corps.html", 1},
                      {"pj/r\xC3\xA9sultats du jour.pdf", 2}}},
            // UTF-8 subject: the quoted-printable text is converted to single bytes, but only
            // when the headers end in CR LF; Base64 parts are never converted.
            RealMail{"outlook-utf8-subject.eml",
                     {{"mail/corps.txt", -1,
                       "Bonjour,\r\n\r\nVoici le compte rendu d\xE2\x80\x99\xE9t\xE9, \xE0 "
                       "relire.\r\nCordialement\r\nCl\xE9ment\r\n",
                       LineEnds::CrLfOnly},
                      {"mail/corps.txt", 0, {}, LineEnds::LfOnly},
                      {"html/corps.html", 1},
                      {"pj/\xC3\xA9"
                       "chographie.png",
                       2}}},
            // A message/rfc822 part without a disposition is written as text, undecoded; one
            // with an attachment disposition is an attachment under its name.
            RealMail{"forwarded-rfc822.eml",
                     {{"mail/corps.txt", -1, "Voir le message transmis ci-dessous.\r\n"},
                      {"mail/corps-2.txt",
                       -1,
                       {},
                       LineEnds::Both,
                       "Content-Type: message/rfc822\r\n\r\n",
                       "\r\n--000000000000a1b2c3d4e5f60718\r\n"},
                      {"pj/Rappel.eml",
                       -1,
                       {},
                       LineEnds::Both,
                       "filename=\"Rappel.eml\"\r\n\r\n",
                       "\r\n--000000000000a1b2c3d4e5f60718\r\n"},
                      {"pj/mesures.csv", 3}}},
            RealMail{
                "apple-mail-latin1.eml",
                {{"mail/corps.txt", 0}, {"pj/compte rendu d\xE9taill\xE9 de l'examen.xls", 1}}},
            // Boundaries and a file name folded inside their quotes (at the blank that the
            // value holds), and a boundary alone on the continuation line.
            RealMail{"notes-folded-boundary.eml",
                     {{"mail/corps.txt", 0},
                      {"html/corps.html", 1},
                      {"pj/Compte rendu consultation.pdf", 2}}},
            // A 7bit text and an 8bit attachment holding "=ca", "=3D" and "=E9" as text.
            RealMail{"thunderbird-7bit-8bit.eml",
                     {{"mail/corps.txt", 0}, {"pj/bilan-4471.csv", 1}}},
            // Quoted names with their escapes and a parameter name inside another's quotes;
            // an unquoted name with blanks and "=". The inline text is an attachment here.
            RealMail{
                "mutt-quoted-names.eml",
                {{"pj/1.txt", 0}, {"pj/devis \"final\".pdf", 1}, {"pj/Rapport final v=2.xls", 2}}},
            RealMail{"single-part-7bit.eml", {{"mail/corps.txt", 0}}},
            // A single part is quoted-printable-decoded but never converted...
            RealMail{"single-part-qp.eml", {{"mail/corps.txt", 0}}},
            // ...and never Base64-decoded.
            RealMail{"single-part-base64-html.eml",
                     {{"html/corps.html",
                       -1,
                       {},
                       LineEnds::Both,
                       "Content-Transfer-Encoding: base64\r\n\r\n",
                       ""}}}),
        ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).fixture;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-') c = '_';
        return name + (std::get<1>(info.param) ? "_Lf" : "_CrLf");
    });

}  // namespace
