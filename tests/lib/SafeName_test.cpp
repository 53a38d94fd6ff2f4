#include "SafeName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    std::string input;
    SafeName::Origin origin;
    std::optional<std::string> expected;
};

class SafeNameCheck : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameCheck, GivesTheExpectedName) {
    const auto& c = GetParam();
    EXPECT_EQ(SafeName::check(c.input, c.origin), c.expected) << c.input;
}

using O = SafeName::Origin;
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeNameCheck,
    ::testing::Values(
        NameCase{"report.txt", O::FileName, "report.txt"},
        NameCase{"../../etc/passwd", O::FileName, "passwd"},
        NameCase{"/abs/path/x.hpr", O::FileName, "x.hpr"},
        NameCase{"dir/", O::FileName, std::nullopt}, NameCase{"a/..", O::FileName, std::nullopt},
        NameCase{"..", O::FileName, std::nullopt}, NameCase{".", O::Identifier, std::nullopt},
        NameCase{"", O::Identifier, std::nullopt}, NameCase{"Master", O::Identifier, "Master"},
        NameCase{"../Master", O::Identifier, std::nullopt},
        NameCase{"dr/x", O::Identifier, std::nullopt},
        NameCase{std::string("a\0b", 3), O::Identifier, std::nullopt},
        NameCase{"line\nbreak", O::FileName, std::nullopt},
        // A NUL is refused before the last "/" too: the name is not cut to what follows it.
        NameCase{std::string("evil\0/x.pdf", 10), O::FileName, std::nullopt},
        NameCase{"del\x7f", O::FileName, std::nullopt},
        NameCase{"caf\xc3\xa9.txt", O::FileName, "caf\xc3\xa9.txt"},
        NameCase{std::string(255, 'a'), O::Identifier, std::string(255, 'a')},
        NameCase{std::string(256, 'a'), O::Identifier, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SafeNameMailbox, AcceptsDotAtomsOfAtMost64Bytes) {
    EXPECT_TRUE(SafeName::isMailboxName("dr.martin"));
    EXPECT_TRUE(SafeName::isMailboxName("labo-centre_2"));
    EXPECT_TRUE(SafeName::isMailboxName(std::string(64, 'x')));
    EXPECT_FALSE(SafeName::isMailboxName(std::string(65, 'x')));
    EXPECT_FALSE(SafeName::isMailboxName(".lead"));
    EXPECT_FALSE(SafeName::isMailboxName("trail."));
    EXPECT_FALSE(SafeName::isMailboxName("two..dots"));
    EXPECT_FALSE(SafeName::isMailboxName("with space"));
    EXPECT_FALSE(SafeName::isMailboxName("a@b"));
    EXPECT_FALSE(SafeName::isMailboxName("x/y"));
    EXPECT_FALSE(SafeName::isMailboxName("caf\xc3\xa9"));
}

}  // namespace
