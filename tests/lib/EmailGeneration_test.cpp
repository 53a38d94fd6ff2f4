// Generating a mail from the model: the basic header block, single and multipart bodies with a
// fresh boundary, alternative groups, the date's text form, and generated mails that GMime reads
// back to the same parts, contents and date.
#include "Email.h"
#include "GMimeReference.h"
#include "LibraryClock.h"
#include "MailModelLeaves.h"
#include "ModelRandom.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace MorvResult;

std::string contentOf(Email& email) {
    return readOut(email, &Email::getMailContentLenght, &Email::getMailContent);
}

MailPart partOf(const std::string& segment) {
    MailPart part;
    part.initFromMultiPartContent(segment.data(), static_cast<std::int32_t>(segment.size()));
    return part;
}

// A message with the three address texts, a date and the given parts.
void build(Email& email, const std::vector<std::string>& segments) {
    email.setEmailTo("bob@clinic.example");
    email.setEmailFrom("alice@lab.example");
    email.setSubject("Essai");
    email.setDateEmail("Tue, 15 Dec 2026 09:12:44 +0000");
    for (const std::string& segment : segments) {
        const MailPart part = partOf(segment);
        email.addMailPart(&part);
    }
}

TEST(EmailGeneration, BasicHeaderBlockAndTypeLines) {
    const ScopedTimeZone utc("UTC0");
    const struct {
        std::int16_t type;
        const char* line;
    } cases[] = {{0, ""}, {1, "X-MORVELLA : 1\r\n"}, {3, ""}};
    for (const auto& c : cases) {
        Email email;
        build(email, {"Content-Type: text/plain\r\n\r\ncorps"});
        email.setTypeEmail(c.type);
        email.setEmailStatus(9);
        char id[Email::kIdentifierBytes];
        email.getIDUnique(id);
        const std::string before = id;
        ASSERT_EQ(email.generateEml(), kOk);
        const std::string block =
            "Mime-Version: 1.0\r\nTo: bob@clinic.example\r\nFrom: alice@lab.example\r\n"
            "Subject: Essai\r\nDate: Tue, 15 Dec 2026 09:12:44 +0000\r\n" +
            std::string(c.line);
        const std::string text = contentOf(email);
        EXPECT_TRUE(text.starts_with(block + "Content-Type: text/plain")) << text;
        std::string basic(static_cast<std::size_t>(block.size()) + 1, '\0');
        EXPECT_EQ(email.getBasicHeader(basic.data()), kOk);
        EXPECT_EQ(basic.c_str(), block);
        std::int16_t type = -1;
        email.getTypeEmail(type);
        EXPECT_EQ(type, c.type);
        long status = 0;
        email.getEmailStatus(status);
        EXPECT_EQ(status, 9);
        email.getIDUnique(id);
        EXPECT_EQ(std::string(id), before);
    }
    Email none;
    EXPECT_EQ(none.generateEml(), kModelNoParts);
    char dst[8];
    EXPECT_EQ(Email().getBasicHeader(dst), kModelNoBasicHeader);
}

TEST(EmailGeneration, MultipartBodiesAndAlternativeGroups) {
    const LibraryClock::ScopedFixedTime at(2026, 12, 15, 9, 2, 44);
    int draws = 0;
    ModelRandom::Install([&draws] { return 700 + draws++; });
    Email email;
    build(email, {"Content-Type: text/plain\r\n\r\nun", "Content-Type: text/csv\r\n\r\ndeux"});
    MailPart* first = nullptr;
    email.getMailPartAt(0, first);
    first->addAlternativeView(new MailPart(partOf("Content-Type: text/html\r\n\r\n<p>un</p>")));
    ASSERT_EQ(email.generateEml(), kOk);
    ModelRandom::Install({});
    const std::string text = contentOf(email);
    // The group's boundary is drawn first, then the message's.
    const std::string group =
        "mpart_1511202692447"
        "00";
    const std::string outer =
        "mpart_1511202692447"
        "01";
    EXPECT_NE(text.find("Content-Type: multipart/mixed;boundary=\"" + outer + "\"\r\n\r\n--" +
                        outer + "\r\nContent-Type: multipart/alternative;boundary=\"" + group +
                        "\"\r\n\r\n--" + group + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\r\n--" + outer + "--")) << text;
    long parts = 0;
    email.getNumberOfPart(parts);
    EXPECT_EQ(parts, 2);
}

TEST(EmailGeneration, DateTextNamesTheSameInstant) {
    const struct {
        const char* zone;
        long date;
        const char* text;
    } cases[] = {
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782887400, "Wed, 01 Jul 2026 08:30:00 +0200"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1797345764, "Tue, 15 Dec 2026 15:42:44 +0100"},
        {"IST-5:30", 1797345764, "Tue, 15 Dec 2026 20:12:44 +0530"},
        {"NST3:30", 1797345764, "Tue, 15 Dec 2026 11:12:44 -0330"},
    };
    for (const auto& c : cases) {
        const ScopedTimeZone zone(c.zone);
        Email email;
        const std::string mail = "Date: " + std::string(c.text) + "\r\n\r\nx";
        email.initFromEml(mail.data(), static_cast<long>(mail.size()));
        long date = -1;
        email.getDateEmail(date);
        EXPECT_EQ(date, c.date) << c.text;
        std::string text;
        email.getDateEmail(text);
        EXPECT_EQ(text, c.text);
    }
}

// Type and bytes of each leaf: generation writes names in their RFC 2231 form, which GMime
// gives in UTF-8.
using Leaf = std::pair<std::string, std::string>;

std::vector<Leaf> typesAndBytes(Email& email) {
    std::vector<Leaf> leaves;
    for (const ModelLeaf& leaf : modelLeaves(email))
        leaves.emplace_back(leaf.contentType, leaf.bytes);
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

class GeneratedMail : public ::testing::TestWithParam<const char*> {};

// A real mail read by the model and generated again: GMime reads the generated text to the parts
// and contents the model held (text now in ISO-8859-1, as labelled), the same date and subject.
TEST_P(GeneratedMail, GMimeReadsWhatTheModelHeld) {
    const std::string mail = readFixture(GetParam());
    Email email;
    ASSERT_EQ(email.initFromEml(mail.data(), static_cast<long>(mail.size())), kOk);
    const std::vector<Leaf> before = typesAndBytes(email);
    long date = 0;
    email.getDateEmail(date);
    ASSERT_EQ(email.generateEml(), kOk);
    const std::string generated = contentOf(email);

    const GMimeMail read = gmimeRead(generated);
    ASSERT_TRUE(read.parsed);
    std::vector<Leaf> leaves;
    for (const GMimeLeaf& leaf : read.leaves) leaves.emplace_back(leaf.contentType, leaf.bytes);
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, before);
    ASSERT_TRUE(read.date.has_value());
    EXPECT_EQ(*read.date, date);
    long n = 0;
    email.getSubjectLenght(n);
    std::string subject(static_cast<std::size_t>(n) + 1, '\0');
    email.getSubject(subject.data());
    EXPECT_EQ(utf8ToLatin1(read.subject), subject.c_str());
    for (const GMimeLeaf& leaf : read.leaves) {
        if (leaf.contentType.starts_with("application/") || leaf.contentType == "image/png") {
            EXPECT_FALSE(leaf.fileName.empty()) << leaf.contentType;
        }
    }
    // The model reads its own text back to the same parts.
    EXPECT_EQ(typesAndBytes(email), before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GeneratedMail,
                         ::testing::Values("thunderbird-alternative-pdf.eml",
                                           "outlook-related-type-after-boundary.eml",
                                           "rfc2231-and-encoded-names.eml", "deep-nesting.eml",
                                           "single-part-qp.eml", "apple-mail-latin1.eml"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
