// The MIME unpacker on small mails: which file each part becomes, names from the mail, failures.
#include "MimeUnpacker.h"
#include "Email.h"
#include "MailModelLeaves.h"
#include "PluginTestHost.h"
#include "ResultCodes.h"
#include "VardekDemimer2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

// A private folder holding "mail/", "html/" and "pj/", removed afterwards.
class Unpack : public ::testing::Test {
protected:
    // Tests that loop over cases call this again by hand, after removing the old root, to give
    // each case a fresh set of folders. mkdtemp replaces the X's inside the string it is given, so
    // the pattern must be writable and root_ is set from it only after the call has succeeded.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mimeunpack-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* sub : {"mail", "html", "pj"}) fs::create_directory(root_ / sub);
    }
    // Removes the root that was set last, so a test that calls SetUp again must first delete the
    // previous root itself or it stays in the temporary folder.
    void TearDown() override { fs::remove_all(root_); }

    // The path ends in a slash, the form in which these tests hand a folder to the unpackers. It
    // is built from the current root_, so a string taken before SetUp is called again names a
    // folder that is gone.
    std::string folder(const char* sub) const { return (root_ / sub).string() + "/"; }

    // The closing 0 selects folder mode, in which the three paths are folders and the file names
    // come from the unpacker or the mail. The tests that pass 1 give file paths instead.
    std::int32_t unpack(std::string_view mail) {
        return VardekDemimer(mail, folder("mail"), folder("html"), folder("pj"), 0);
    }

    // Every file under the root, by its path relative to the root.
    Files files() const {
        // A snapshot of names and contents. Empty folders do not show, so an empty map means that
        // nothing was written, and comparing whole maps also catches a file that nobody expected.
        // The files are read in binary so that CR LF and NUL bytes compare as they stand.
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

    // Changes each time SetUp runs.
    fs::path root_;
};

// A multipart/mixed mail with the given parts (each: headers, blank line, body), CR LF lines.
std::string mixed(std::initializer_list<std::string> parts, const std::string& subject = "x") {
    // The mail has a preamble line before the first delimiter, which must not turn up in any file.
    // The closing delimiter is always added, so a test for its absence has to cut it off again.
    std::string mail = "From: a@b.example\r\nSubject: " + subject +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                       "boundary=\"BOUND\"\r\n\r\nThis is a multi-part message.\r\n";
    // The CR LF added after a part belongs to the delimiter that follows, not to the body: a part
    // ending in "hello" must give a file holding "hello". A part that ends in its own CR LF keeps
    // that one.
    for (const auto& part : parts) mail += "--BOUND\r\n" + part + "\r\n";
    return mail + "--BOUND--\r\n";
}

// The name goes between the quotes as it is, with no escaping, so a caller can pass encoded words,
// slashes or an empty name. An empty name gives filename="", which counts as unnamed.
std::string attachment(const std::string& name, const std::string& body) {
    return "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           "filename=\"" +
           name + "\"\r\n\r\n" + body;
}

// Holds the header block with its blank line, so a body can be appended directly.
const std::string kText = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";

// The nested multipart is entered and its two leaves go to different folders, while the attachment
// beside it is Base64-decoded: "JVBERi0=" gives the five bytes "%PDF-".
TEST_F(Unpack, AlternativeInsideMixedGivesTextHtmlAndTheAttachment) {
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n--ALT\r\n" + kText +
        "hello\r\n--ALT\r\nContent-Type: text/html\r\n\r\n<p>hello</p>\r\n--ALT--\r\n";
    const std::string pdf =
        "Content-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: "
        "base64\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n\r\nJVBERi0=";
    EXPECT_EQ(unpack(mixed({alternative, pdf})), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "hello"},
                              {"html/corps.html", "<p>hello</p>"},
                              {"pj/r.pdf", "%PDF-"}}));
}

// The numbers count unnamed attachments, not parts. The RTF part stands second but takes
// message.rtf and uses up no number, so the third part becomes 2.txt. That third part is plain
// text, yet its Content-Disposition, even with the value inline, makes it an attachment instead of
// a body.
TEST_F(Unpack, UnnamedAttachmentsAreNumberedAndRtfHasADefaultName) {
    const std::string rtf = "Content-Type: application/rtf\r\n\r\n{\\rtf1}";
    EXPECT_EQ(unpack(mixed({attachment("", "one"), rtf,
                            "Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\ntwo"})),
              MorvResult::kOk);
    EXPECT_EQ(files(),
              (Files{{"pj/1.txt", "one"}, {"pj/message.rtf", "{\\rtf1}"}, {"pj/2.txt", "two"}}));
}

// A skipped part is no failure as long as another part is written. When it is the sole part,
// nothing is written and the mail fails.
TEST_F(Unpack, PartsWithoutContentTypeAreSkipped) {
    EXPECT_EQ(unpack(mixed({"X-Note: none\r\n\r\nskipped", kText + "kept"})), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "kept"}}));
    // Only the result is checked here, because corps.txt from the first call is still in the
    // folder.
    EXPECT_EQ(unpack(mixed({"X-Note: none\r\n\r\nskipped"})), MorvResult::kMimeUnpackFailed);
}

// A repeated name gets its number before the extension, or at the end when it has none. Each name
// counts for itself: the second text and the second HTML body both get -2.
TEST_F(Unpack, LaterPartsNeverReplaceEarlierFiles) {
    const std::string html = "Content-Type: text/html\r\n\r\n";
    EXPECT_EQ(
        unpack(mixed({kText + "first", html + "<b>1</b>", kText + "second", html + "<b>2</b>",
                      attachment("a.pdf", "A1"), attachment("a.pdf", "A2"),
                      attachment("noext", "N1"), attachment("noext", "N2"), kText + "third"})),
        MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "first"},
                              {"mail/corps-2.txt", "second"},
                              {"mail/corps-3.txt", "third"},
                              {"html/corps.html", "<b>1</b>"},
                              {"html/corps-2.html", "<b>2</b>"},
                              {"pj/a.pdf", "A1"},
                              {"pj/a-2.pdf", "A2"},
                              {"pj/noext", "N1"},
                              {"pj/noext-2", "N2"}}));
}

// With one folder for everything, the body and an attachment named corps.txt want the same path.
// The one that comes first in the mail keeps the name and the other is numbered.
TEST_F(Unpack, OneFolderForEverythingStillKeepsTheTextPart) {
    const std::string all = folder("mail");
    EXPECT_EQ(VardekDemimer(mixed({kText + "text", attachment("corps.txt", "attached")}), all, all,
                            all, 0),
              MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "text"}, {"mail/corps-2.txt", "attached"}}));
}

// What the two unpackers share: where named and numbered parts go, with every folder the same
// (so that bodies and attachments compete for names).
class BothUnpackers : public Unpack, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter picks the unpacker: true runs VardekDemimer2, which takes no mode argument,
    // and false runs VardekDemimer in folder mode.
    std::int32_t unpackInOneFolder(const std::string& mail) {
        const std::string all = folder("mail");
        return GetParam() ? VardekDemimer2(mail, all, all, all)
                          : VardekDemimer(mail, all, all, all, 0);
    }
    // The result of a refused name: the first unpacker has one failure code for everything.
    std::int32_t refused() const {
        return GetParam() ? MorvResult::kMimeBadName : MorvResult::kMimeUnpackFailed;
    }
};

// Numbering has to step over names already taken by something other than a body, and has to carry
// on correctly over a long run of parts.
TEST_P(BothUnpackers, ManyPartsAreNumberedInTurn) {
    // An attachment takes "corps-3.txt" first; 2,000 text bodies take the names around it; then
    // attachments named like the first body and like a numbered one.
    constexpr int kBodies = 2000;
    std::vector<std::string> parts{attachment("corps-3.txt", "a3")};
    for (int i = 0; i < kBodies; ++i) parts.push_back(kText + "t" + std::to_string(i));
    // These two come after the bodies on purpose: by then corps.txt and corps-2.txt are taken, so
    // both attachments have to be renamed.
    parts.push_back(attachment("corps.txt", "a0"));
    parts.push_back(attachment("corps-2.txt", "a2"));
    std::string mail = "Content-Type: multipart/mixed; boundary=\"BOUND\"\r\n\r\n";
    for (const auto& part : parts) mail += "--BOUND\r\n" + part + "\r\n";
    mail += "--BOUND--\r\n";

    // The bodies end at corps-2001.txt, so the attachment named corps.txt gets the next free
    // number, 2002. The one named corps-2.txt is numbered from its own stem, "corps-2", and
    // becomes corps-2-2.txt instead of joining the corps series.
    Files expected{{"mail/corps.txt", "t0"},
                   {"mail/corps-2.txt", "t1"},
                   {"mail/corps-3.txt", "a3"},
                   {"mail/corps-" + std::to_string(kBodies + 2) + ".txt", "a0"},
                   {"mail/corps-2-2.txt", "a2"}};
    // Body t1 has number 2, and t2 would have number 3, but the attachment holds it. From there on
    // each body is shifted by one: t2 goes to corps-4.txt and t1999 to corps-2001.txt.
    for (int i = 2; i < kBodies; ++i)
        expected["mail/corps-" + std::to_string(i + 2) + ".txt"] = "t" + std::to_string(i);
    EXPECT_EQ(unpackInOneFolder(mail), MorvResult::kOk);
    EXPECT_EQ(files(), expected);
}

// An unquoted name keeps its inner blanks and loses those around it, and the name of Content-Type
// serves when the disposition gives none. The cases with a NUL are written as std::string literals
// (the s suffix), since a plain literal converted to std::string would end at the NUL and test
// nothing.
TEST_P(BothUnpackers, UnquotedNamesRunToTheirSemicolon) {
    const struct {
        std::string headers;  // of the attachment
        std::string file;     // in the one folder, or "" when the name is refused
    } cases[] = {
        // As Apple Mail writes it.
        {"Content-Type: application/pdf;\r\n\tname=Compte rendu.pdf\r\n"
         "Content-Disposition: attachment;\r\n\tfilename=Compte rendu.pdf",
         "Compte rendu.pdf"},
        {"Content-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename= Compte rendu.pdf ;size=3",
         "Compte rendu.pdf"},
        {"Content-Type: application/pdf; name=Bilan du jour.pdf\r\n"
         "Content-Disposition: attachment",
         "Bilan du jour.pdf"},
        {"Content-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9 final.pdf",
         "r\xC3\xA9sum\xC3\xA9 final.pdf"},
        // A raw NUL is refused whole, never cut to what stands before it.
        {"Content-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=\"r.exe\0.pdf\""s,
         ""},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.exe\0.pdf"s,
         ""},
        {"Content-Type: application/pdf; name=\"r.exe\0.pdf\"\r\n"
         "Content-Disposition: attachment"s,
         ""},
    };
    for (const auto& c : cases) {
        // Both steps are needed: SetUp makes a new root and forgets the old one, so the old one
        // must go first. Without a fresh root the files of the previous case would count against
        // this one.
        fs::remove_all(root_);
        SetUp();
        SCOPED_TRACE(c.headers);
        const std::string mail = mixed({kText + "body", c.headers + "\r\n\r\ndata"});
        Files expected{{"mail/corps.txt", "body"}};
        if (c.file.empty()) {
            // A refused name costs that part alone. The expected map still holds the body, so the
            // test also checks that the rest of the mail was written.
            EXPECT_EQ(unpackInOneFolder(mail), refused());
        } else {
            EXPECT_EQ(unpackInOneFolder(mail), MorvResult::kOk);
            expected["mail/" + c.file] = "data";
        }
        EXPECT_EQ(files(), expected);
    }
}

// The mail from mixed() is already closed when the epilogue starts, so reading must stop at the
// first closing delimiter. The first epilogue ends in a second one: a search for the last closing
// delimiter would take cache.exe for a part.
TEST_P(BothUnpackers, WhatFollowsTheClosingDelimiterIsNoPart) {
    const std::string hidden = "--BOUND\r\n" + attachment("cache.exe", "MZ") + "\r\n";
    for (const std::string& epilogue : {hidden + "--BOUND--\r\n", "fin\r\n" + hidden, hidden}) {
        fs::remove_all(root_);
        SetUp();
        EXPECT_EQ(unpackInOneFolder(mixed({kText + "body"}) + epilogue), MorvResult::kOk);
        EXPECT_EQ(files(), (Files{{"mail/corps.txt", "body"}})) << epilogue;
    }
}

// A mail whose parts cannot be found is never reported unpacked with nothing of it written.
TEST_P(BothUnpackers, NothingWrittenIsNeverSuccess) {
    // The bodies below have, in turn, no delimiter, a closing one alone, an opening one with no
    // part behind it, a nested multipart whose own delimiter never occurs, nothing, and blank
    // lines.
    const std::string header =
        "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    for (const std::string& body : {"Bonjour\r\n"s, "preambule\r\n--B--\r\n"s, "--B\r\n"s,
                                    "--B\r\nContent-Type: multipart/mixed; boundary=C\r\n\r\n"
                                    "texte\r\n--B--\r\n"s,
                                    ""s, "\r\n\r\n"s}) {
        fs::remove_all(root_);
        SetUp();
        const std::int32_t result = unpackInOneFolder(header + body);
        const Files written = files();
        // A file without content does not count as delivered, so creating an empty corps.txt and
        // returning success would fail the test.
        const bool delivered = std::any_of(written.begin(), written.end(),
                                           [](const auto& file) { return !file.second.empty(); });
        // Success implies that some content was written. Whether a given body is rejected or kept
        // as text is left open here, so an unpacker may do either.
        EXPECT_TRUE(result != MorvResult::kOk || delivered) << body;
    }
}

// A nested multipart in which no part is found is written whole as text beside the others.
TEST_P(BothUnpackers, ANestedMultipartWithoutPartsIsKeptWhole) {
    // The nested part names its boundary bare, in quotes or not at all. In each form the text must
    // survive byte for byte, with its last CR LF and, in the second body, the closing "--C--" line
    // as well.
    for (const std::string& parameters : {"; boundary=C"s, "; boundary=\"C\""s, ""s}) {
        for (const std::string& body : {"important\r\n"s, "important\r\n--C--\r\n"s}) {
            fs::remove_all(root_);
            SetUp();
            const std::string nested =
                "Content-Type: multipart/mixed" + parameters + "\r\n\r\n" + body;
            EXPECT_EQ(unpackInOneFolder(mixed({kText + "body", nested})), MorvResult::kOk);
            EXPECT_EQ(files(), (Files{{"mail/corps.txt", "body"}, {"mail/corps-2.txt", body}}))
                << nested;
        }
    }
}

// A name repeated in one mail keeps every copy, its number within 255 bytes.
TEST_P(BothUnpackers, RepeatedLongNamesAreShortenedBeforeTheirNumber) {
    const std::string e = "\xC3\xA9";  // two bytes
    // The numbers work out against the limit of 255 bytes. In the first case the name has 254
    // bytes and "-2" would make 256, so the stem is cut to 249: 249 + 2 + 4 = 255. In the second
    // the stem may also keep 249 bytes, but byte 249 is the first half of "é", so 248 stay.
    // Without an extension 253 bytes stay before "-2".
    const struct {
        std::string name;
        // In mail order: entry 0 is the name unchanged and entry i belongs to the copy whose body
        // is i + 1.
        std::vector<std::string> files;  // for three copies
    } cases[] = {
        {std::string(250, 'n') + ".pdf",
         {std::string(250, 'n') + ".pdf", std::string(249, 'n') + "-2.pdf",
          std::string(249, 'n') + "-3.pdf"}},
        // The cut falls inside "é": the whole character goes.
        {std::string(248, 'n') + e + "x.pdf",
         {std::string(248, 'n') + e + "x.pdf", std::string(248, 'n') + "-2.pdf",
          std::string(248, 'n') + "-3.pdf"}},
        {std::string(255, 'n'),
         {std::string(255, 'n'), std::string(253, 'n') + "-2", std::string(253, 'n') + "-3"}},
        // An extension too long to keep is cut with the rest.
        {"a." + std::string(253, 'x'),
         {"a." + std::string(253, 'x'), "a." + std::string(251, 'x') + "-2",
          "a." + std::string(251, 'x') + "-3"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        SetUp();
        EXPECT_EQ(unpackInOneFolder(mixed(
                      {attachment(c.name, "1"), attachment(c.name, "2"), attachment(c.name, "3")})),
                  MorvResult::kOk);
        Files expected;
        // Tying each name to its body shows that the copies were numbered in the order of the mail
        // and that none overwrote another.
        for (std::size_t i = 0; i < c.files.size(); ++i)
            expected["mail/" + c.files[i]] = std::to_string(i + 1);
        EXPECT_EQ(files(), expected) << c.name;
    }
}

// Each BothUnpackers test runs twice, once per unpacker, and the suffix in the test name tells
// which one failed.
INSTANTIATE_TEST_SUITE_P(Unpackers, BothUnpackers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Second" : "First"; });

// Header parameters as RFC 2045 writes them (quoted strings with their escapes, comments), read
// alike by both unpackers and the mail model.
struct ParameterCase {
    // The test name carries just an index, so this text is what identifies a failing case in the
    // output.
    const char* what;
    std::string mail;
    Files files;                    // what either unpacker writes
    bool refused;                   // a name is refused (the other parts are written)
    std::vector<ModelLeaf> leaves;  // the model's parts, sorted
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// ParameterCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParameterCase& c, std::ostream* out) {
    *out << c.what;
}

// The headers are passed without a final CR LF, because the line end and the blank line are added
// here. The body part in front shows that trouble with the second part leaves the first one alone.
std::string withAttachment(const std::string& headers) {
    return mixed({kText + "body", headers + "\r\n\r\ndata"});
}

// The three values are the type, the file name and the decoded content.
const ModelLeaf kBodyLeaf{"text/plain", "", "body"};

ModelLeaf pdfLeaf(const std::string& name) {
    return {"application/pdf", name, "data"};
}

// Each case lists the mail, the files, whether a name is refused, and the leaves of the model. The
// leaves must be written in sorted order, by type first, since they are compared as a sequence:
// application/pdf stands before text/plain whatever the order in the mail.
std::vector<ParameterCase> parameterCases() {
    // Ends without a semicolon, so each case adds its own separator and can also leave it out.
    const std::string disposition =
        "Content-Type: application/pdf\r\nContent-Disposition: attachment";
    const Files pdf{{"mail/corps.txt", "body"}, {"pj/good.pdf", "data"}};
    const Files bodyOnly{{"mail/corps.txt", "body"}};
    // The NUL directly after the type must not keep the part from being recognised as HTML. The s
    // suffix carries the literal past that NUL.
    const std::string html = "Content-Type: text/html\0; charset=utf-8\r\n\r\n<p>h</p>"s;
    // For a refused name the model still lists the full name with its NUL, while the unpackers
    // write no file. "evil\0/x.pdf" shows why the check must come before the folders are stripped:
    // what follows the slash is a harmless-looking "x.pdf". With %00 and =00 the NUL exists only
    // after decoding, so the check must also come after that.
    return {
        {"boundaries followed by a comment",
         "Subject: x\r\nContent-Type: multipart/mixed; boundary=BOUND (outer)\r\n\r\n"
         "--BOUND\r\nContent-Type: multipart/mixed;\r\n boundary=IN (inner; nested)\r\n\r\n"
         "--IN\r\n" +
             kText +
             "body\r\n--IN\r\nContent-Type: text/html\r\n\r\n<p>h</p>\r\n--IN--\r\n"
             "--BOUND\r\n" +
             attachment("good.pdf", "data") + "\r\n--BOUND--\r\n",
         {{"mail/corps.txt", "body"}, {"html/corps.html", "<p>h</p>"}, {"pj/good.pdf", "data"}},
         false,
         {{"application/octet-stream", "good.pdf", "data"},
          {"text/html", "", "<p>h</p>"},
          kBodyLeaf}},
        {"a filename inside another parameter's quoted value",
         withAttachment(disposition + "; x-note=\"see filename=evil.exe\"; filename=\"good.pdf\""),
         pdf,
         false,
         {pdfLeaf("good.pdf"), kBodyLeaf}},
        {"a name inside another parameter's quoted value",
         withAttachment("Content-Type: application/pdf; x-note=\"see name=evil.exe\"; "
                        "name=\"good.pdf\"\r\nContent-Disposition: attachment"),
         pdf,
         false,
         {pdfLeaf("good.pdf"), kBodyLeaf}},
        {"an RFC 2231 filename inside another parameter's quoted value",
         withAttachment(disposition +
                        "; x-note=\"see filename*=UTF-8''evil.exe\"; filename=\"good.pdf\""),
         pdf,
         false,
         {pdfLeaf("good.pdf"), kBodyLeaf}},
        {"a boundary inside another parameter's quoted value",
         "Content-Type: multipart/mixed; x-note=\"boundary=evil\"; boundary=\"BOUND\"\r\n\r\n"
         "--BOUND\r\n" +
             kText + "body\r\n--BOUND--\r\n",
         bodyOnly,
         false,
         {kBodyLeaf}},
        {"escaped characters of a quoted name",
         withAttachment(disposition + "; filename=\"a\\\"b\\\\c.pdf\""),
         {{"mail/corps.txt", "body"}, {"pj/a\"b\\c.pdf", "data"}},
         false,
         {pdfLeaf("a\"b\\c.pdf"), kBodyLeaf}},
        {"a NUL before the last slash of a name",
         withAttachment(disposition + "; filename=\"evil\0/x.pdf\""s),
         bodyOnly,
         true,
         {pdfLeaf("evil\0/x.pdf"s), kBodyLeaf}},
        {"a NUL in an RFC 2231 name",
         withAttachment(disposition + "; filename*=UTF-8''evil%00/x.pdf"),
         bodyOnly,
         true,
         {pdfLeaf("evil\0/x.pdf"s), kBodyLeaf}},
        {"a NUL in an encoded word",
         withAttachment(disposition + "; filename=\"=?utf-8?Q?evil=00/x.pdf?=\""),
         bodyOnly,
         true,
         {pdfLeaf("evil\0/x.pdf"s), kBodyLeaf}},
        {"a NUL after the type of a part",
         mixed({html}),
         {{"html/corps.html", "<p>h</p>"}},
         false,
         {{"text/html", "", "<p>h</p>"}}},
        {"a NUL after the type of a single part",
         html,
         {{"html/corps.html", "<p>h</p>"}},
         false,
         {{"text/html", "", "<p>h</p>"}}},
        {"blanks and an equals sign in an unquoted filename",
         withAttachment(disposition + "; filename=Rapport final v=2.pdf"),
         {{"mail/corps.txt", "body"}, {"pj/Rapport final v=2.pdf", "data"}},
         false,
         {pdfLeaf("Rapport final v=2.pdf"), kBodyLeaf}},
        {"blanks and an equals sign in an unquoted name",
         withAttachment("Content-Type: application/pdf; name=Rapport final v=2.pdf\r\n"
                        "Content-Disposition: attachment"),
         {{"mail/corps.txt", "body"}, {"pj/Rapport final v=2.pdf", "data"}},
         false,
         {pdfLeaf("Rapport final v=2.pdf"), kBodyLeaf}},
        {"a parameter of the field after a blank",
         withAttachment(disposition + "; filename=Rapport final.pdf size=4"),
         {{"mail/corps.txt", "body"}, {"pj/Rapport final.pdf", "data"}},
         false,
         {pdfLeaf("Rapport final.pdf"), kBodyLeaf}},
        // A ";" missing after the type or disposition: the parameter that follows still counts.
        {"a boundary after a type without its \";\"",
         "Subject: x\r\nContent-Type: multipart/mixed boundary=BOUND\r\n\r\n--BOUND\r\n" + kText +
             "body\r\n--BOUND--\r\n",
         bodyOnly,
         false,
         {kBodyLeaf}},
        {"a charset after a part's type without its \";\"",
         mixed({"Content-Type: text/plain charset=us-ascii\r\n\r\nbody"}),
         bodyOnly,
         false,
         {kBodyLeaf}},
        {"a filename after a disposition without its \";\"",
         withAttachment("Content-Type: application/pdf\r\nContent-Disposition: attachment "
                        "filename=good.pdf"),
         pdf,
         false,
         {pdfLeaf("good.pdf"), kBodyLeaf}},
        {"a comment after a name",
         withAttachment(disposition + "; filename=good.pdf (v2)"),
         pdf,
         false,
         {pdfLeaf("good.pdf"), kBodyLeaf}},
    };
}

class ParameterReading : public Unpack, public ::testing::WithParamInterface<ParameterCase> {};

// One mail goes through three readers: the first unpacker, the second, and the mail model. The two
// unpackers must write identical files and differ only in the code they return for a refused name.
TEST_P(ParameterReading, IsTheSameInBothUnpackersAndTheModel) {
    const ParameterCase& c = GetParam();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack(c.mail), c.refused ? MorvResult::kMimeUnpackFailed : MorvResult::kOk);
    EXPECT_EQ(files(), c.files) << "first unpacker";
    // Empties the folders but keeps them, so that what files() sees next was written by the second
    // unpacker. The loop runs over a snapshot, so deleting does not disturb it.
    for (const auto& entry : files()) fs::remove(root_ / entry.first);

    EXPECT_EQ(VardekDemimer2(c.mail, folder("mail"), folder("html"), folder("pj")),
              c.refused ? MorvResult::kMimeBadName : MorvResult::kOk);
    EXPECT_EQ(files(), c.files) << "second unpacker";

    Email email;
    // The length is passed along because some of these mails hold a NUL, where a C string would
    // end.
    ASSERT_EQ(email.initFromEml(c.mail.data(), static_cast<long>(c.mail.size())), MorvResult::kOk);
    EXPECT_EQ(modelLeaves(email), c.leaves) << "model";
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterReading, ::testing::ValuesIn(parameterCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct NameCase {
    std::string name;  // as the mail gives it
    std::string file;  // the file written in pj/, or "" when the name is refused
};

class UnpackNames : public Unpack, public ::testing::WithParamInterface<NameCase> {};

// The attachment comes before the body, so a body that is written shows that a refused name did
// not stop the walk through the parts.
TEST_P(UnpackNames, StayInTheAttachmentFolder) {
    const auto& c = GetParam();
    const std::int32_t result = unpack(mixed({attachment(c.name, "data"), kText + "body"}));
    Files expected{{"mail/corps.txt", "body"}};
    if (c.file.empty()) {
        // Refused: reported, and the other parts are written all the same.
        EXPECT_EQ(result, MorvResult::kMimeUnpackFailed);
    } else {
        EXPECT_EQ(result, MorvResult::kOk);
        expected["pj/" + c.file] = "data";
    }
    EXPECT_EQ(files(), expected);
    // These look outside the attachment folder: from pj/, "../evil" would land in the root and
    // "../../evil" in its parent, which files() does not cover.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "evil"));
}

// Encoded words are decoded first and then the last path component is kept, so "..=2F..=2Fevil"
// becomes "../../evil" and finally "evil". A name is refused when that component is empty ("dir/")
// or ".." ("a/.."), when it holds a line feed or NUL, or when it is longer than 255 bytes, as the
// 256-byte case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackNames,
    ::testing::Values(NameCase{"../../evil", "evil"}, NameCase{"/tmp/x/../evil", "evil"},
                      NameCase{"=?utf-8?Q?..=2F..=2Fevil?=", "evil"},
                      NameCase{"=?utf-8?B?Li4vZXZpbA==?=", "evil"},
                      NameCase{"caf=?utf-8?Q?=C3=A9?=.txt", "caf\xC3\xA9.txt"}, NameCase{"..", ""},
                      NameCase{"a/..", ""}, NameCase{"dir/", ""}, NameCase{"=?utf-8?Q?..?=", ""},
                      NameCase{"=?utf-8?Q?a=0Ab?=", ""}, NameCase{"=?utf-8?Q?a=00b?=", ""},
                      NameCase{std::string(256, 'n'), ""}));

TEST_F(Unpack, AFailedPartIsReportedEvenWhenLaterPartsSucceed) {
    // Deleting the folder is a simple way to make one kind of part fail while the text folder
    // still works.
    fs::remove(root_ / "pj");  // no attachment can be created
    EXPECT_EQ(unpack(mixed({attachment("a.bin", "x"), kText + "later"})),
              MorvResult::kMimeUnpackFailed);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "later"}}));
}

// A nested multipart in which no part is found is kept as text, but here a part was found and
// could not be written. Falling back to text would turn that failure into a success, so the
// expected files hold the outer body alone.
TEST_F(Unpack, AFailureInsideANestedMultipartIsNotHiddenByWritingItAsText) {
    fs::remove(root_ / "pj");
    const std::string nested = "Content-Type: multipart/mixed; boundary=\"IN\"\r\n\r\n--IN\r\n" +
                               attachment("a.bin", "x") + "\r\n--IN--\r\n";
    EXPECT_EQ(unpack(mixed({kText + "body", nested})), MorvResult::kMimeUnpackFailed);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "body"}}));
}

// A text part inside the given number of nested multipart/mixed levels.
std::string nestedMail(int levels) {
    // Built from the inside out: each turn wraps the part so far in one more multipart. The
    // underscore after the number keeps one delimiter from being the beginning of another, as
    // "--L1" would be of "--L10".
    std::string part = kText + "deep";
    for (int level = levels; level > 0; --level) {
        const std::string b = "L" + std::to_string(level) + "_";
        part = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" +
               part + "\r\n--" + b + "--\r\n";
    }
    // The outer multipart from mixed() comes on top, so the mail has levels + 1 multiparts in all.
    return mixed({part});
}

// Checks both sides of the limit: kVardekMaxNesting nested levels are read, one more fails and
// leaves no file behind.
TEST_F(Unpack, NestingIsBounded) {
    EXPECT_EQ(unpack(nestedMail(kVardekMaxNesting)), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "deep"}}));

    fs::remove(root_ / "mail" / "corps.txt");
    EXPECT_EQ(unpack(nestedMail(kVardekMaxNesting + 1)), MorvResult::kMimeUnpackFailed);
    EXPECT_EQ(files(), Files{});

    // Calls the block walker directly, since VardekDemimer reports its general failure code and
    // hides the cause. The boundary is handed over with its two leading dashes, and the context
    // starts at depth 0.
    VardekOutput output(folder("mail"), folder("html"), folder("pj"), false);
    VardekContext context{output, 0};
    const std::string mail = nestedMail(300);
    std::string boundary = "--BOUND";
    EXPECT_EQ(vardekTraiterBlock(mail, boundary, context), MorvResult::kMimeTooDeep);
}

TEST_F(Unpack, MissingBoundaryOrClosingMarkerFails) {
    std::string open = mixed({kText + "body"});
    // Cuts the mail where the closing delimiter starts, so the part has a beginning but no end.
    // Such a part is not written, as the empty folder below confirms.
    open.resize(open.rfind("--BOUND--"));
    EXPECT_EQ(unpack(open), MorvResult::kMimeUnpackFailed);
    EXPECT_EQ(unpack("Content-Type: multipart/mixed; boundary=\"NONE\"\r\n\r\nno parts\r\n"),
              MorvResult::kMimeUnpackFailed);
    EXPECT_EQ(files(), Files{});
}

// Two decisions are tested together. The part's own transfer encoding decides whether the body is
// decoded. After that, a UTF-8 subject has quoted-printable and 8bit text converted to single
// bytes: "=C3=A9t=C3=A9" decodes to C3 A9 74 C3 A9 and is written as E9 74 E9. Under an ISO-8859-1
// subject "caf=E9" is decoded and then left alone.
TEST_F(Unpack, TextBodiesFollowTheTransferEncodingAndTheSubjectCharset) {
    struct Case {
        std::string subject;
        std::string headers;  // of the part
        std::string body;
        std::string written;
    };
    // The subject is the one place where these mails name a charset, since the parts below declare
    // text/plain without one.
    const std::string utf8 = "=?UTF-8?Q?=C3=A9t=C3=A9?=";
    const std::string latin1 = "=?iso-8859-1?Q?=E9t=E9?=";
    for (const Case& c : {
             Case{"x", "Content-Transfer-Encoding: quoted-printable", "a=3Db=\r\nc", "a=bc"},
             Case{"x", "Content-Transfer-Encoding: Quoted-Printable ", "a=3Db", "a=b"},
             // Only quoted-printable is decoded: in any other body "=ca" is text.
             Case{"x", "Content-Transfer-Encoding: 7bit", "a=41 x=ca", "a=41 x=ca"},
             Case{"x", "Content-Transfer-Encoding: 8bit", "a=41", "a=41"},
             Case{"x", "Content-Transfer-Encoding: binary", "a=41", "a=41"},
             Case{"x", "X-Note: Content-Transfer-Encoding: quoted-printable", "a=41", "a=41"},
             Case{"x", "Content-Transfer-Encoding: base64", "w6k=", "\xC3\xA9"},
             // A field folded after its colon is read whole.
             Case{"x", "Content-Transfer-Encoding:\r\n\tquoted-printable", "a=3Db", "a=b"},
             Case{"x", "Content-Transfer-Encoding:\r\n base64", "w6k=", "\xC3\xA9"},
             Case{latin1, "X-No: encoding", "caf=E9", "caf=E9"},
             Case{latin1, "Content-Transfer-Encoding: quoted-printable", "caf=E9", "caf\xE9"},
             Case{utf8, "Content-Transfer-Encoding: quoted-printable", "=C3=A9t=C3=A9",
                  "\xE9t\xE9"},
             Case{utf8, "Content-Transfer-Encoding: 8bit", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
             Case{utf8, "Content-Transfer-Encoding: 7bit", "x=ca =C3=A9", "x=ca =C3=A9"},
             // Without a transfer encoding the body stands as it is, even when it looks like
             // Base64.
             Case{utf8, "X-No: encoding", "w6l0w6k=", "w6l0w6k="},
             Case{utf8, "X-No: encoding", "Bonjour Paul", "Bonjour Paul"},
             Case{utf8, "Content-Transfer-Encoding: 7bit", "QUJD", "QUJD"},
         }) {
        // Frees the name, so that each case writes corps.txt again. On the first turn there is no
        // file and the call does nothing.
        fs::remove(root_ / "mail" / "corps.txt");
        const std::string part = "Content-Type: text/plain\r\n" + c.headers + "\r\n\r\n" + c.body;
        EXPECT_EQ(unpack(mixed({part}, c.subject)), MorvResult::kOk) << c.body;
        EXPECT_EQ(files(), (Files{{"mail/corps.txt", c.written}})) << c.subject << " " << c.body;
    }
}

// The second part is declared text/plain, yet its body is an <html> element and it is written as
// HTML, numbered after the first. Both transfer encodings are decoded on the way to the HTML
// folder.
TEST_F(Unpack, HtmlPartsWhateverTheirEncoding) {
    EXPECT_EQ(unpack(mixed({"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
                            "base64\r\n\r\nPGI+PC9iPg==",
                            "Content-Type: text/plain\r\nContent-Transfer-Encoding: "
                            "quoted-printable\r\n\r\n<html>=3D</html>"})),
              MorvResult::kOk);
    EXPECT_EQ(files(),
              (Files{{"html/corps.html", "<b></b>"}, {"html/corps-2.html", "<html>=</html>"}}));
}

// Without a multipart no delimiter follows the body, so its last line end is part of it and is
// kept. A mail with no blank line has no header block to cut off and is written whole.
TEST_F(Unpack, SinglePartBodies) {
    struct Case {
        std::string mail;
        Files written;
    };
    for (const Case& c : {
             Case{"Subject: x\r\n\r\nplain body\r\n", {{"mail/corps.txt", "plain body\r\n"}}},
             Case{"no blank line at all", {{"mail/corps.txt", "no blank line at all"}}},
             Case{"Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=e9",
                  {{"mail/corps.txt", "caf\xE9"}}},
             Case{"Content-Transfer-Encoding:\r\n quoted-printable\r\n\r\ncaf=e9",
                  {{"mail/corps.txt", "caf\xE9"}}},
             Case{"Content-Transfer-Encoding: 7bit\r\n\r\nx=ca", {{"mail/corps.txt", "x=ca"}}},
             // A header field's value is not read as another field.
             Case{"Subject: Content-Type: text/html\r\n\r\n<p>", {{"mail/corps.txt", "<p>"}}},
             // A single part is never Base64-decoded nor converted.
             Case{"Subject: =?utf-8?Q?x?=\r\nContent-Transfer-Encoding: base64\r\n\r\nw6k=",
                  {{"mail/corps.txt", "w6k="}}},
             Case{"Content-Type: text/html\r\n\r\n<p>x</p>", {{"html/corps.html", "<p>x</p>"}}},
             Case{"Subject: y\n\nLF body\n", {{"mail/corps.txt", "LF body\n"}}},
         }) {
        // Clears both the text and the HTML file, since the cases write to different folders.
        for (const auto& entry : files()) fs::remove(root_ / entry.first);
        EXPECT_EQ(unpack(c.mail), MorvResult::kOk) << c.mail;
        EXPECT_EQ(files(), c.written) << c.mail;
    }
    // Headers with an empty body leave nothing to write, which counts as a failure and not as an
    // empty file.
    EXPECT_EQ(unpack("Subject: empty\r\n\r\n"), MorvResult::kMimeUnpackFailed);
}

// Covers both routes, a part of a multipart and a single-part mail: the length of the body must
// come from its delimiters or the end of the mail, never from a terminating NUL.
TEST_F(Unpack, BodiesMayHoldNulBytes) {
    const std::string body = "a\0b"s;
    EXPECT_EQ(unpack(mixed({kText + body})), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", body}}));
    fs::remove(root_ / "mail" / "corps.txt");
    EXPECT_EQ(unpack("Subject: x\r\n\r\n"s + body), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", body}}));
}

// A mail that is itself S/MIME is the exception to the rule that a single part is not
// Base64-decoded: "MIAG" becomes the bytes 30 80 06. They go to the attachment path exactly as
// given, with no name added.
TEST_F(Unpack, SmimeGoesToTheAttachmentPathItself) {
    const std::string smime =
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nMIAG\r\n";
    // In folder mode the attachment folder is no file: nothing can be written.
    EXPECT_EQ(unpack(smime), MorvResult::kMimeUnpackFailed);
    const std::string target = (root_ / "pj" / "smime.p7m").string();
    EXPECT_EQ(VardekDemimer(smime, "", "", target, 1), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"pj/smime.p7m", "\x30\x80\x06"}}));
}

// In file mode the names in the mail are ignored: x.pdf goes to a.bin and y.pdf to a-2.bin,
// numbered like any repeated name. The empty HTML path drops that part without failing the mail,
// because other parts were written.
TEST_F(Unpack, FileModeWritesToTheGivenPaths) {
    const std::string text = (root_ / "mail" / "t").string();
    const std::string pj = (root_ / "pj" / "a.bin").string();
    const std::string mail = mixed({kText + "body", "Content-Type: text/html\r\n\r\n<p/>",
                                    attachment("x.pdf", "1"), attachment("y.pdf", "2")});
    EXPECT_EQ(VardekDemimer(mail, text, "", pj, 1), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/t", "body"}, {"pj/a.bin", "1"}, {"pj/a-2.bin", "2"}}));
    // Here the only part is text and the text path is empty, so nothing at all is written and the
    // call fails.
    EXPECT_EQ(VardekDemimer("Subject: x\r\n\r\nbody", "", "", pj, 1),
              MorvResult::kMimeUnpackFailed);
}

TEST_F(Unpack, AFileThatCannotBeWrittenIsAFailure) {
    // On Linux each write to this device fails as if the disk were full. Such a short body may sit
    // in a buffer, so the error may show only at the flush or close, and the unpacker has to check
    // those too.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Opening succeeds; the data never reaches the disk.
    EXPECT_EQ(VardekDemimer("Subject: x\r\n\r\nbody", "/dev/full", "", "", 1),
              MorvResult::kMimeUnpackFailed);
    // The same check through the multipart route, which reaches the output by way of a delimiter
    // walk.
    EXPECT_EQ(VardekDemimer(mixed({kText + "body"}), "/dev/full", "", "", 1),
              MorvResult::kMimeUnpackFailed);
}

// An unquoted boundary must end at a bare LF, or the next header line would become part of it. In
// the body "=\n" is a soft break and joins the two words, "=20" gives the final blank, and the
// last LF belongs to the delimiter.
TEST_F(Unpack, LfOnlyMailWithAnUnquotedBoundary) {
    const std::string mail =
        "Subject: x\nContent-Type: multipart/mixed; boundary=LF1\nMIME-Version: 1.0\n\n"
        "--LF1\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
        "soft=\nbreak=20\n--LF1--\n";
    EXPECT_EQ(unpack(mail), MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "softbreak "}}));
}

using DemimerMethod = int32_t(void*, HostString, HostString, HostString, HostString, int32_t);

TEST_F(Unpack, ThroughThePlugInMethod) {
    using PluginTestHost::String;
    // The declaration text and DemimerMethod must describe the same parameters: four strings and
    // an integer. The extra leading pointer in the C++ type is passed as null below.
    auto* demimer = PluginTestHost::method<DemimerMethod>(
        "Morvella", "MorvellaClass",
        "RBDEMIMER(medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as "
        "string, foldersarefiles as integer) As integer");
    // Stops the test here, since the calls below go through this pointer.
    ASSERT_NE(demimer, nullptr);
    // The entity crosses whole, NUL bytes included.
    const String mail(mixed({kText + "a\0b"s, attachment("r.pdf", "%PDF")}));
    const String mailFolder(folder("mail"));
    const String htmlFolder(folder("html"));
    const String pjFolder(folder("pj"));
    EXPECT_EQ(demimer(nullptr, mail.get(), mailFolder.get(), htmlFolder.get(), pjFolder.get(), 0),
              MorvResult::kOk);
    EXPECT_EQ(files(), (Files{{"mail/corps.txt", "a\0b"s}, {"pj/r.pdf", "%PDF"}}));

    // A delimiter with no part and no closing line, to show that the failure code of the unpacker
    // reaches the caller of the method unchanged.
    const String broken("Content-Type: multipart/mixed; boundary=\"X\"\r\n\r\n--X\r\n");
    EXPECT_EQ(demimer(nullptr, broken.get(), mailFolder.get(), htmlFolder.get(), pjFolder.get(), 0),
              MorvResult::kMimeUnpackFailed);
    // A NUL is allowed in the mail but not in a path, where it would cut the folder name short for
    // C file functions. It is reported with a code of its own instead of the general unpacking
    // failure.
    const String nulFolder(folder("mail") + "\0x"s);
    EXPECT_EQ(demimer(nullptr, mail.get(), nulFolder.get(), htmlFolder.get(), pjFolder.get(), 0),
              MorvResult::kTextHoldsNul);
}

// GetDataBlock differs from the full unpacker in what it does to a part. Inline plain text stays
// text instead of becoming an attachment, the quoted-printable HTML comes back undecoded, and the
// Base64 attachment is decoded ("QUJD" gives "ABC") although it has no Content-Type.
TEST(MimeDataBlock, WalksThePartsWithThePlainerRules) {
    const std::string text =
        "--B\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\ninline\r\n"
        "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "<p>=3D</p>\r\n--B\r\nContent-Disposition: attachment\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--B--\r\n";
    // Carries the walk from call to call: start at 0 and pass the same variable each time, as
    // GetDataBlock moves it forward.
    std::ptrdiff_t position = 0;
    VardekPart part;
    ASSERT_EQ(GetDataBlock("--B", position, text, part), MorvResult::kOk);
    EXPECT_EQ(part.kind, kVardekText);
    EXPECT_EQ(part.data, "inline");
    ASSERT_EQ(GetDataBlock("--B", position, text, part), MorvResult::kOk);
    EXPECT_EQ(part.kind, kVardekHtml);
    EXPECT_EQ(part.data, "<p>=3D</p>");
    ASSERT_EQ(GetDataBlock("--B", position, text, part), MorvResult::kOk);
    EXPECT_EQ(part.kind, kVardekAttachment);
    EXPECT_EQ(part.fileName, "");
    EXPECT_EQ(part.data, "ABC");
    // After the last part the call fails and sets the position to -1, which is how a caller's loop
    // learns that the walk is over.
    EXPECT_EQ(GetDataBlock("--B", position, text, part), MorvResult::kFailed);
    EXPECT_EQ(position, -1);
}

}  // namespace
