// The mail message model: numbering, fields, part and header lists, the hooks, the HPRIM fields
// of the first part, and the parse of message texts (headers, encoded words, dates, multiparts).
#include "Email.h"
#include "GMimeReference.h"
#include "MailModelLeaves.h"
#include "MimeUnpacker.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace MorvResult;

// The model hands out text in two calls, a length getter and a getter that fills a buffer; readOut
// joins the pair into one string.
std::string subjectOf(Email& email) {
    return readOut(email, &Email::getSubjectLenght, &Email::getSubject);
}

std::string decodedOf(MailPart& part) {
    return readOut(part, &MailPart::getDecodedContentLenght, &MailPart::getDecodedContent);
}

// It returns void because ASSERT_EQ needs that. A failed assertion leaves this helper only, so the
// calling test goes on with whatever the mail holds then.
void parse(Email& email, const std::string& text, std::int32_t expected = kOk) {
    ASSERT_EQ(email.initFromEml(text.data(), static_cast<long>(text.size())), expected);
}

// A POSIX zone rule: UTC+1 in winter, and summer time from the last Sunday of March to the last
// Sunday of October, when it ends at 03:00. Spelling the rule out avoids a lookup of a named zone.
constexpr const char* kParis = "CET-1CEST,M3.5.0,M10.5.0/3";

// It counts the calls and locks nothing, so a test can check that each lock is paired with an
// unlock.
class CountingMutex : public MorMutex {
public:
    std::int32_t create() override { return 0; }
    std::int32_t release() override { return 0; }
    void lock() override { ++locks; }
    void unlock() override { ++unlocks; }
    int locks = 0;
    int unlocks = 0;
};

TEST(EmailObject, NumbersCopiesAndLock) {
    Email first;
    Email second;
    EXPECT_EQ(second.numeroMail(), first.numeroMail() + 1);
    // A copy keeps the number of its source and uses up none: the next new mail below is still
    // second + 1, although this copy was made in between.
    const Email copy(second);
    EXPECT_EQ(copy.numeroMail(), second.numeroMail());
    CountingMutex mutex;
    Email locked(&mutex);
    EXPECT_EQ(locked.numeroMail(), second.numeroMail() + 1);
    // Building a mail with a mutex and reading its number takes the mutex exactly once and gives
    // it back.
    EXPECT_EQ(mutex.locks, 1);
    EXPECT_EQ(mutex.unlocks, 1);
    // These two calls together add one lock and one unlock, although a null mutex is handed in
    // first.
    locked.setMorMutex(nullptr);
    locked.setDateEmail("Mon, 01 Feb 2000 01:01:01 +0000");
    EXPECT_EQ(mutex.locks, 2);
    EXPECT_EQ(mutex.unlocks, 2);
}

// A fixed field is emptied by a refused value, so an old value is never mistaken for the new one.
// The acknowledgement text at the end behaves the other way round and keeps its old value.
TEST(EmailObject, FixedFieldsRefuseLongValuesAndLeaveThemEmpty) {
    Email email;
    char out[4096];
    EXPECT_EQ(email.setCp("75014"), kOk);
    email.getCp(out);
    EXPECT_STREQ(out, "75014");
    // Five characters fit and the sixth is one too many; the 75014 stored just before is gone
    // afterwards.
    EXPECT_EQ(email.setCp("750140"), kModelTooLong);
    email.getCp(out);
    EXPECT_STREQ(out, "");
    // Blanks at the end of a name are cut off when it is set.
    EXPECT_EQ(email.setNomPatient("DUPONT   "), kOk);
    email.getNomPatient(out);
    EXPECT_STREQ(out, "DUPONT");
    EXPECT_EQ(email.setNomPatient(std::string(256, 'x').c_str()), kModelTooLong);
    email.getNomPatient(out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(email.getNomPatient(nullptr), kModelNullDestination);
    email.setMessageAccuse("ok");
    long length = 0;
    email.getMessageAccuseLenght(length);
    // This length counts the terminating NUL: two characters and one more give 3.
    EXPECT_EQ(length, 3);
    // 4096 characters are refused, and the "ok" set above stays readable.
    EXPECT_EQ(email.setMessageAccuse(std::string(4096, 'a').c_str()), kModelTooLong);
    email.getMessageAccuse(out);
    EXPECT_STREQ(out, "ok");
}

// The line end before a delimiter belongs to the delimiter, so the decoded bodies are "one" and
// "two" without CR LF. The outer header has two lines, which the header iteration relies on.
const std::string kTwoParts =
    "Subject: two\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
    "Content-Type: text/plain\r\n\r\none\r\n--B\r\nContent-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\ntwo\r\n--B--\r\n";

TEST(EmailLists, PartAndHeaderIteration) {
    Email email;
    parse(email, kTwoParts);
    MailPart* part = nullptr;
    // No getFirstPart is needed: the first getNextPart on a freshly parsed mail gives the first
    // part.
    ASSERT_EQ(email.getNextPart(part), kOk);
    EXPECT_EQ(decodedOf(*part), "one");
    ASSERT_EQ(email.getNextPart(part), kOk);
    EXPECT_EQ(decodedOf(*part), "two");
    // Going past the end both returns an error and sets the pointer to null, so a loop may test
    // either.
    EXPECT_EQ(email.getNextPart(part), kModelNoSuchItem);
    EXPECT_EQ(part, nullptr);
    // getLastPart also moves the iteration to the end, which is why the getNextPart after it finds
    // nothing.
    EXPECT_EQ(email.getLastPart(part), kOk);
    EXPECT_EQ(decodedOf(*part), "two");
    EXPECT_EQ(email.getNextPart(part), kModelNoSuchItem);
    // Indexes start at 0, so with two parts 2 is the first one out of range.
    EXPECT_EQ(email.getMailPartAt(2, part), kModelNoSuchItem);
    long pj = 0;
    email.getNumberOfPj(pj);
    // Of the two parts only the PDF counts as an attachment; the plain text does not.
    EXPECT_EQ(pj, 1);

    MailPart* copy = nullptr;
    email.getCopyFirstPart(copy);
    // The caller has to free the copy. The unique_ptr goes on owning it after addMailPart below,
    // so the test counts on the mail not freeing this same object.
    std::unique_ptr<MailPart> owned(copy);
    email.getFirstPart(part);
    EXPECT_NE(copy, part);
    EXPECT_EQ(decodedOf(*copy), "one");
    // The part is removed by its address, the one getFirstPart gave and not that of the copy. The
    // pointer is not read again until another call sets it.
    email.removeMailPart(part);
    long count = 0;
    email.getNumberOfPart(count);
    EXPECT_EQ(count, 1);
    email.addMailPart(copy);
    email.getNumberOfPart(count);
    EXPECT_EQ(count, 2);

    const char* line = nullptr;
    email.getFirstHeader(line);
    EXPECT_STREQ(line, "Subject: two");
    email.getNextHeader(line);
    EXPECT_NE(line, nullptr);
    // The end of the headers is reported differently from the end of the parts: kOk with a null
    // line, where getNextPart returns kModelNoSuchItem. Only getHeaderAt gives that error for
    // headers.
    EXPECT_EQ(email.getNextHeader(line), kOk);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(email.getHeaderAt(2, line), kModelNoSuchItem);

    Email empty;
    // On a mail without parts this is no error: the result is kOk and the pointer is null, so
    // callers must test the pointer.
    EXPECT_EQ(empty.getLastPart(part), kOk);
    EXPECT_EQ(part, nullptr);
    // With no part in the list, getFirstPart still gives an object, and here the caller takes it
    // over and frees it. For a mail that has parts, as above, the pointer belongs to the mail and
    // must not be freed.
    empty.getFirstPart(part);
    std::unique_ptr<MailPart> fresh(part);
    EXPECT_NE(part, nullptr);
}

class FakeHooks : public EmailCryptUtils {
public:
    void setEmail(Email* email) override { seen = email; }
    void getType(std::int16_t& type) override { type = 2; }
    std::int32_t uncryptEmail() override { return 0; }
    // The argument is folded into the result, so a test sees both that the call arrived and with
    // which type: 4 gives -1004.
    std::int32_t cryptEmail(std::int32_t type) override { return -1000 - type; }
    Email* seen = nullptr;
};

TEST(EmailHooks, DecryptionAndEncryptionHooks) {
    Email email;
    parse(email, kTwoParts);
    FakeHooks hooks;
    email.setEmailCryptUtils(&hooks);
    // Registering the hooks makes the mail pass its own address back to them through setEmail.
    EXPECT_EQ(hooks.seen, &email);
    std::int16_t type = 0;
    email.getTypeEmail(type);
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(email.isDecrypted());
    EXPECT_EQ(email.crypt(4), -1004);
}

std::string hprim(int lines, const std::string& end) {
    const char* content[] = {"",
                             "DUPONT   ",
                             "JEAN",
                             "",
                             "",
                             "75014 PARIS",
                             "01/02/1960",
                             "",
                             "",
                             "15/12/2026",
                             "LIGNE11....LABO-ID-11",
                             "LIGNE12...."};
    std::string text;
    for (int i = 0; i < lines; ++i) text += std::string(content[i]) + "\r\n";
    return text + end;
}

// ASSERT_EQ cannot be used in a function that returns a value, so the parse result is not checked
// here; the tests see it through the fields. The text is gone on return, so the mail must not
// depend on that buffer.
Email parsedText(const std::string& body, const std::string& extraHeaders = "") {
    Email email;
    const std::string text = extraHeaders + "Content-Type: text/plain\r\n\r\n" + body;
    email.initFromEml(text.data(), static_cast<long>(text.size()));
    return email;
}

TEST(EmailHprim, ClassesAndHeaderLines) {
    char out[256];
    {
        // Class 1: both end lines are there. The last one is accepted with a blank inside, "FIN
        // FICHIER", as well as without.
        Email email = parsedText(hprim(12, "****FIN****\r\n****FIN FICHIER****\r\n"));
        std::int16_t entete = 0;
        email.getEnteteHprim(entete);
        EXPECT_EQ(entete, 1);
        email.getNomPatient(out);
        EXPECT_STREQ(out, "DUPONT");
        email.getCp(out);
        EXPECT_STREQ(out, "75014");
        email.getVille(out);
        EXPECT_STREQ(out, "PARIS");
        email.getDateNaissancePatient(out);
        EXPECT_STREQ(out, "01/02/1960");
        email.getIDLigne11(out);
        // The identifier starts after the first 11 characters: "LIGNE11...." is skipped and
        // "LABO-ID-11" remains.
        EXPECT_STREQ(out, "LABO-ID-11");
        // A line 12 of 11 characters changes nothing.
        email.getIDLigne12(out);
        EXPECT_STREQ(out, "");
        MailPart* part = nullptr;
        email.getFirstPart(part);
        // Reading the fields of a class 1 text leaves the part as it was, including the blanks
        // after the name.
        EXPECT_EQ(decodedOf(*part), hprim(12, "****FIN****\r\n****FIN FICHIER****\r\n"));
    }
    {
        // Class 2: the end of the message is there but the end of the file is not. The parse then
        // adds the missing line to the part itself, so the content is longer than what was
        // received.
        Email email = parsedText(hprim(12, "****FIN****\r\n"));
        std::int16_t entete = 0;
        email.getEnteteHprim(entete);
        EXPECT_EQ(entete, 2);
        MailPart* part = nullptr;
        email.getFirstPart(part);
        EXPECT_TRUE(decodedOf(*part).ends_with("****FIN****\r\n****FINFICHIER****\r\n"));
    }
    {
        // Class 3: neither end line is there, and it is the marker in the Reply-To header that has
        // the first lines read as HPRIM all the same.
        Email email = parsedText(hprim(12, ""),
                                 "Reply-To: labo" + Email::medicalMailMarker() + ".example\r\n");
        std::int16_t entete = 0;
        email.getEnteteHprim(entete);
        EXPECT_EQ(entete, 3);
        email.getPrenomPatient(out);
        EXPECT_STREQ(out, "JEAN");
    }
    {
        // Two extra lines push the header out of place, and the second one has 255 characters.
        // Even with both end lines the class is 0 and no name is taken.
        Email email = parsedText("L1\r\n" + std::string(255, 'n') + "\r\n" +
                                 hprim(12, "****FIN****\r\n****FINFICHIER****\r\n"));
        // It starts at -1 so that the 0 expected below must have been written by the call.
        std::int16_t entete = -1;
        email.getEnteteHprim(entete);
        EXPECT_EQ(entete, 0);
        email.getNomPatient(out);
        EXPECT_STREQ(out, "");
    }
}

TEST(EmailParsing, HeaderLinesUnfoldAndBlocksEnd) {
    Email email;
    parse(email, "Subject: first\r\n second\r\n  third\r\nX: y\r\n\r\nbody");
    // Unfolding removes the line end only and keeps the blanks that open the next line: one before
    // "second", two before "third".
    EXPECT_EQ(subjectOf(email), "first second  third");
    const char* line = nullptr;
    email.getHeaderAt(0, line);
    EXPECT_STREQ(line, "Subject: first second  third");

    Email single;
    // No blank line closes the header, so nothing is taken as a header: the count is 0 and the
    // whole text becomes the body.
    parse(single, "Subject: only\r\n");
    long count = -1;
    single.getNumberOfHeader(count);
    EXPECT_EQ(count, 0);
    MailPart* part = nullptr;
    single.getFirstPart(part);
    EXPECT_EQ(decodedOf(*part), "Subject: only\r\n");

    // The marker line as the generator writes it.
    Email marked;
    // The blank between the name and the colon must not keep the line from being recognised.
    parse(marked, "X-MORVELLA : 1\r\n\r\nbody");
    std::int16_t type = 0;
    marked.getTypeEmail(type);
    EXPECT_EQ(type, 1);

    Email shortLine;
    // A line of a single character ends the header block just as an empty line does, and it does
    // not become part of the body.
    parse(shortLine, "Subject: s\r\n.\r\nbody");
    shortLine.getFirstPart(part);
    EXPECT_EQ(decodedOf(*part), "body");
}

TEST(EmailParsing, EncodedWords) {
    // The outputs are ISO-8859-1 bytes, whatever character set the word declares. An unknown
    // encoding letter drops the word but keeps the blanks around it. Blanks between two adjacent
    // encoded words vanish, while those around ordinary text stay. Letters missing from ISO-8859-1
    // lose their accent in the ISO-8859-2 case. That output is written as two literals because a
    // following "d" would be read as part of the hex escape.
    const struct {
        std::string in;
        std::string out;
        std::int32_t result;
    } cases[] = {
        {"=?ISO-8859-1?Q?caf=E9?=", "caf\xE9", kOk},
        {"=?utf-8?q?caf=c3=a9_cr=C3=A8me?=", "caf\xE9 cr\xE8me", kOk},
        {"=?UTF-8?B?w6k=?=", "\xE9", kOk},
        {"a =?UTF-8?Z?xx?= b", "a  b", kOk},
        {"=?UTF-8?Q?un?= =?UTF-8?Q?deux?=\t=?UTF-8?Q?_trois?=", "undeux trois", kOk},
        {"=?UTF-8?Q?un?= et =?UTF-8?Q?deux?=", "un et deux", kOk},
        {"x = y", "x = y", kOk},
        {"=?UTF-8?Q?open", "=?UTF-8?Q?open", kFailed},
        {"=?ISO-8859-2?Q?=A3=F3d=BC?=",
         "L\xF3"
         "dz",
         kOk},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        // The text is decoded in place, hence the copy of c.in. On failure it must come back
        // unchanged, as the case of the word left open shows.
        EXPECT_EQ(Email::decodeMailHeader(text), c.result) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(EmailParsing, DatesAreReadAsInstants) {
    // Dates without a zone are read as local time, so the zone is fixed here for the results to be
    // the same on every machine.
    const ScopedTimeZone paris(kParis);
    // The offset is subtracted to reach UTC: 08:30:00 +0200 is 06:30:00, and 09:12:44 -0530 is
    // 14:42:44. On 25 October 2026 the hour from 02:00 to 03:00 occurs twice in Paris, and +0100
    // picks the second one, 01:30 UTC.
    const struct {
        const char* text;
        // Seconds since 1 January 1970 UTC.
        long expected;
    } cases[] = {
        {"Mon, 01 Feb 2000 01:01:01 +0000", 949366861},
        // A zone in summer is read exactly, never one hour off.
        {"Wed, 1 Jul 2026 08:30:00 +0200", 1782887400},
        {"Tue, 15 Dec 2026 09:12:44 -0530", 1797345764},
        {"Sat, 13 Jun 2026 10:00:00 +0200 (Marseille)", 1781337600},
        {"25 Oct 2026 02:30:00 +0100", 1792891800},
        {"Thu, 31 Dec 2026 23:59:59 EST", 1798779599},
        // Without a zone: local time (Paris in winter is one hour ahead of UTC).
        {"Mon, 01 Feb 2000 01:01:01", 949366861 - 3600},
        // What cannot be read becomes the fixed date, a local time.
        {"sometime last week", 949366861 - 3600},
    };
    for (const auto& c : cases) {
        Email email;
        parse(email, std::string("Date: ") + c.text + "\r\n\r\nbody");
        long date = 0;
        email.getDateEmail(date);
        EXPECT_EQ(date, c.expected) << c.text;
    }
}

TEST(EmailParsing, MultipartShapes) {
    Email alternative;
    parse(
        alternative,
        "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: "
        "text/plain\r\n\r\ntext\r\n--A\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--A--\r\n");
    long count = 0;
    alternative.getNumberOfPart(count);
    // The alternatives count as one part: the first is in the list, and the HTML is reached only
    // as a view of it.
    ASSERT_EQ(count, 1);
    MailPart* part = nullptr;
    alternative.getFirstPart(part);
    EXPECT_EQ(decodedOf(*part), "text");
    MailPart* view = nullptr;
    part->getFirstAlternativeView(view);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(decodedOf(*view), "<p>html</p>");

    // A nested alternative is flattened after the parts of its parent.
    Email nested;
    parse(nested,
          "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: "
          "multipart/alternative; boundary=\"A\"\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\n"
          "t\r\n--A\r\nContent-Type: text/html\r\n\r\nh\r\n--A--\r\n--M\r\nContent-Type: "
          "text/csv\r\n\r\nc\r\n--M\r\nContent-Type: text/x-last\r\n\r\nl\r\n--M--\r\n");
    nested.getNumberOfPart(count);
    ASSERT_EQ(count, 3);
    // The parent's own parts come first, so "t" is last although it stands first in the text. The
    // HTML "h" is not counted as a part, which makes three and not four.
    const char* expected[] = {"c", "l", "t"};
    for (long i = 0; i < count; ++i) {
        nested.getMailPartAt(i, part);
        EXPECT_EQ(decodedOf(*part), expected[i]);
    }
    long pj = 0;
    nested.getNumberOfPj(pj);
    // The number of attachments must outlive unload, even after the parts have been asked for
    // again.
    nested.unload();
    long again = 0;
    nested.getNumberOfPart(count);
    nested.getNumberOfPj(again);
    EXPECT_EQ(again, pj);

    Email noValue;
    // A boundary parameter with an empty value is an error of its own and is not treated as a body
    // without parts.
    parse(noValue, "Content-Type: multipart/mixed; boundary=\r\n\r\nx", kModelNoBoundary);
}

// A mixed mail whose second part is a multipart/related that reuses the outer boundary; what
// stands between its header and its first delimiter is given.
std::string reusedBoundaryMail(const std::string& beforeNested) {
    // The first "--B--" closes the related part and the second the outer one; only the order tells
    // them apart, as both use the same boundary.
    return "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
           "--B\r\nContent-Type: text/plain\r\n\r\nBonjour\r\n"
           "--B\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n" +
           beforeNested +
           "--B\r\nContent-Type: image/gif; name=\"logo.gif\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--B--\r\n\r\n"
           "--B\r\nContent-Type: application/zip\r\n"
           "Content-Disposition: attachment; filename=\"dossier.zip\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n--B--\r\n";
}

// A part after a closing delimiter, as a mail may hide one in its epilogue.
const std::string kHiddenPart =
    "--B\r\nContent-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"cache.exe\"\r\n\r\nMZ\r\n";

TEST(EmailParsing, MultipartBodiesAreCutIntoTheirParts) {
    using namespace std::string_literals;
    // It stops right after a delimiter, without even a line end, so that each case below can add
    // its own ending.
    const std::string html =
        "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\n"
        "Content-Type: text/html\r\n\r\n<p>x</p>\r\n--M";
    const std::vector<ModelLeaf> htmlOnly{{"text/html", "", "<p>x</p>"}};
    // The content of the three parts in reusedBoundaryMail, with the base64 bodies decoded.
    const ModelLeaf hello{"text/plain", "", "Bonjour"};
    const ModelLeaf gif{"image/gif", "logo.gif", "GIF89a"};
    const ModelLeaf zip{"application/zip", "dossier.zip", "PK\x03\x04"};
    const struct {
        const char* name;
        // A std::string and not a char pointer, because one case holds a NUL; its literals carry
        // the s suffix so that the bytes after the NUL are kept.
        std::string mail;
        // The lists are compared element by element, so a new case must give its leaves in sorted
        // order: application/zip, image/gif, text/plain.
        std::vector<ModelLeaf> leaves;  // sorted
    } cases[] = {
        // The cut goes on after the nested closing delimiter, so the part after it is kept.
        {"reused boundary", reusedBoundaryMail(""), {zip, gif, hello}},
        {"reused boundary after a blank line", reusedBoundaryMail("\r\n"), {zip, gif, hello}},
        {"reused boundary, LF lines", toLf(reusedBoundaryMail("")), {zip, gif, hello}},
        // What follows the closing delimiter is the epilogue, whatever it holds.
        {"a part in the epilogue",
         "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: "
         "text/plain\r\n\r\nBonjour\r\n--B--\r\nfin\r\n" +
             kHiddenPart + "--B--\r\n",
         {hello}},
        {"an unclosed part in the epilogue",
         "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: "
         "text/plain\r\n\r\nBonjour\r\n--B--\r\n" +
             kHiddenPart,
         {hello}},
        {"a part in the epilogue after a reused boundary",
         reusedBoundaryMail("") + kHiddenPart,
         {zip, gif, hello}},
        // A body that ends after a delimiter, without "--", has no part made of what is left.
        {"ends right after a delimiter", html, htmlOnly},
        {"ends after a delimiter and its line end", html + "\r\n", htmlOnly},
        {"ends after a delimiter and blank lines", html + "\r\n\r\n\r\n", htmlOnly},
        {"ends after a delimiter and a few bytes", html + "\r\nshort\r\n", htmlOnly},
        {"ends after a delimiter and a dashed line", html + "\r\n-- \r\nfin du message\r\n",
         htmlOnly},
        {"a last part without its closing delimiter",
         html + "\r\nContent-Type: text/plain\r\n\r\nend",
         {{"text/html", "", "<p>x</p>"}, {"text/plain", "", "end"}}},
        // An empty part keeps its header.
        {"empty attachment",
         "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/csv; "
         "name=\"vide.csv\"\r\n\r\n--M--\r\n",
         {{"text/csv", "vide.csv", ""}}},
        // A NUL in a header value of a single-part message stays in the name.
        {"single part named with a NUL",
         "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
         "filename=\"r.exe\0.pdf\"\r\n\r\ndata"s,
         {{"application/octet-stream", "r.exe\0.pdf"s, "data"}}},
    };
    for (const auto& c : cases) {
        Email email;
        // Even the bodies that are cut short or never closed must parse with kOk.
        parse(email, c.mail);
        EXPECT_EQ(modelLeaves(email), c.leaves) << c.name;
    }
}

// A multipart message that yields no part is read as one text part holding its body whole, and
// a nested multipart that yields none as one holding its own body; one whose body holds nothing
// has no part.
TEST(EmailParsing, AMultipartBodyWithoutPartsIsOneTextPart) {
    const std::string header = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    const struct {
        const char* name;
        std::string body;
        // The outer body is kept to its last CR LF, while the nested "texte" has none, as that
        // line end belongs to the outer delimiter after it.
        std::optional<std::string> text;  // the one text part's bytes; nothing: no part
    } cases[] = {
        {"the boundary never appears", "Bonjour,\r\nle compte rendu suit.\r\n",
         "Bonjour,\r\nle compte rendu suit.\r\n"},
        {"only a preamble and a closing delimiter", "preambule\r\n--B--\r\n",
         "preambule\r\n--B--\r\n"},
        {"only a delimiter", "--B\r\n", "--B\r\n"},
        {"a nested multipart without parts",
         "--B\r\nContent-Type: multipart/mixed; boundary=C\r\n\r\ntexte\r\n--B--\r\n", "texte"},
        {"an empty body", "", std::nullopt},
        {"a blank body", "\r\n \r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        Email email;
        // Having no parts is not a failure: the parse must still return kOk.
        parse(email, header + c.body);
        const std::vector<ModelLeaf> expected =
            c.text ? std::vector<ModelLeaf>{{"text/plain", "", *c.text}} : std::vector<ModelLeaf>{};
        EXPECT_EQ(modelLeaves(email), expected) << c.name;
    }
}

TEST(EmailParsing, NestingIsBounded) {
    std::string mail;
    std::string tail;
    for (int level = 0; level < kVardekMaxNesting + 5; ++level) {
        const std::string b = "b" + std::to_string(level);
        mail += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
        // Each closing delimiter goes in front of the earlier ones, so the innermost level is
        // closed first: for two levels the tail is "--b1--" and then "--b0--".
        tail = "\r\n--" + b + "--\r\n" + tail;
    }
    mail += "Content-Type: text/plain\r\n\r\ndeep" + tail;
    Email email;
    parse(email, mail, kMimeTooDeep);
    long count = -1;
    email.getNumberOfPart(count);
    // Nothing read before the limit was reached is kept: the list is empty, not partly filled.
    EXPECT_EQ(count, 0);
}

}  // namespace
