// The mail model's parse of mails shaped as real clients send them, next to GMime's parse of the
// same bytes, in their CR LF and LF-only forms: the decoded bytes of every leaf, content types,
// file names, the decoded Subject and From, and the date as an instant.
//
// Where the model differs from GMime on purpose, the test says so and asserts the model's result:
// - Nested multiparts are flattened into one list (the parts of a nested multipart come after
//   the parts of its parent) and the other alternatives of a multipart/alternative are views of
//   its first part: leaves are compared as sets, with the views counted as leaves.
// - Header texts and text/plain bodies in UTF-8 are brought to ISO-8859-1 (a character beyond it
//   becomes 0xA1), since the model's users work in single-byte text.
// - File names keep the bytes of the character set the mail declares (GMime gives UTF-8).
// - A message/rfc822 part is one part holding the embedded message's text (GMime parses it).
#include "Email.h"
#include "GMimeReference.h"
#include "MailModelLeaves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Leaf = ModelLeaf;

// GMime's leaves as the model is meant to give them.
std::vector<Leaf> expectedLeaves(const GMimeMail& read, const std::vector<Leaf>& model) {
    std::vector<Leaf> leaves;
    for (const GMimeLeaf& g : read.leaves) {
        Leaf leaf{g.contentType, g.fileName, g.bytes};
        const bool converted = g.contentType == "text/plain" &&
                               g_ascii_strncasecmp(g.charset.c_str(), "utf-8", 5) == 0;
        if (converted) leaf.bytes = utf8ToLatin1(g.bytes);
        // The model keeps a name's bytes in the mail's character set.
        const auto same = std::find_if(model.begin(), model.end(), [&](const Leaf& m) {
            return m.fileName == utf8ToLatin1(g.fileName) && m.contentType == g.contentType;
        });
        if (same != model.end() && !g.fileName.empty()) leaf.fileName = same->fileName;
        leaves.push_back(leaf);
    }
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

class RealMailModel : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(RealMailModel, ReadsWhatGMimeReads) {
    const auto& [fixture, lfOnly] = GetParam();
    std::string mail = readFixture(fixture);
    ASSERT_FALSE(mail.empty());
    if (lfOnly) mail = toLf(mail);

    const GMimeMail reference = gmimeRead(mail);
    ASSERT_TRUE(reference.parsed);
    Email email;
    ASSERT_EQ(email.initFromEml(mail.data(), static_cast<long>(mail.size())), 0);

    const std::vector<Leaf> model = modelLeaves(email);
    const std::vector<Leaf> expected = expectedLeaves(reference, model);
    ASSERT_EQ(model.size(), expected.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(model[i].contentType, expected[i].contentType) << i;
        EXPECT_EQ(model[i].fileName, expected[i].fileName) << i;
        EXPECT_EQ(model[i].bytes, expected[i].bytes) << model[i].contentType << " " << i;
    }
    EXPECT_EQ(readOut(email, &Email::getSubjectLenght, &Email::getSubject),
              utf8ToLatin1(reference.subject));
    EXPECT_EQ(readOut(email, &Email::getEmailFromLenght, &Email::getEmailFrom),
              utf8ToLatin1(reference.from));
    long date = 0;
    email.getDateEmail(date);
    ASSERT_TRUE(reference.date.has_value());
    EXPECT_EQ(date, *reference.date);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealMailModel,
    ::testing::Combine(::testing::Values("thunderbird-alternative-pdf.eml",
                                         "outlook-utf8-subject.eml", "forwarded-rfc822.eml",
                                         "apple-mail-latin1.eml", "single-part-qp.eml",
                                         "single-part-base64-html.eml",
                                         "outlook-related-type-after-boundary.eml",
                                         "rfc2231-and-encoded-names.eml", "deep-nesting.eml",
                                         "reused-boundary.eml", "mutt-quoted-names.eml"),
                       ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::get<0>(info.param);
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-') c = '_';
        return name + (std::get<1>(info.param) ? "_Lf" : "_CrLf");
    });

}  // namespace
