#include "SafeName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/CaseFoldingPairs.h"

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
        NameCase{std::string(256, 'a'), O::Identifier, std::nullopt},
        // A sender's folder is never hidden: a hidden name is the program's own staging form.
        NameCase{"labo", O::SenderFolder, "labo"},
        NameCase{"dr.martin", O::SenderFolder, "dr.martin"},
        NameCase{".20000101-000000-1.report.tmp", O::SenderFolder, std::nullopt},
        NameCase{".", O::SenderFolder, std::nullopt},
        NameCase{"../up", O::SenderFolder, std::nullopt},
        NameCase{".lead", O::Identifier, ".lead"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SafeNameNumbered, PutsTheNumberBeforeTheExtensionWithin255Bytes) {
    const std::string e = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        std::string name;
        unsigned number;
        std::string expected;
        std::size_t maxBytes = SafeName::kMaxNameBytes;
    } cases[] = {
        {"a.pdf", 2, "a-2.pdf"},
        {"noext", 2, "noext-2"},
        {".hidden", 3, ".hidden-3"},
        {".a.pdf", 2, ".a-2.pdf"},
        {std::string(251, 'n') + ".pdf", 2, std::string(249, 'n') + "-2.pdf"},
        {std::string(251, 'n') + ".pdf", 10, std::string(248, 'n') + "-10.pdf"},
        // Never half a character: the one the cut falls in goes whole.
        {std::string(248, 'n') + e + "x.pdf", 2, std::string(248, 'n') + "-2.pdf"},
        {std::string(247, 'n') + euro + "x.pdf", 2, std::string(247, 'n') + "-2.pdf"},
        {std::string(247, 'n') + e + "xx.pdf", 2, std::string(247, 'n') + e + "-2.pdf"},
        // Bytes that are not UTF-8 are cut where the count falls.
        {std::string(250, '\xE9') + ".pdf", 2, std::string(249, '\xE9') + "-2.pdf"},
        {"a." + std::string(253, 'x'), 2, "a." + std::string(251, 'x') + "-2"},
        // A container's names hold 60 bytes.
        {std::string(53, 'n') + e + "x.pdf", 2, std::string(53, 'n') + "-2.pdf", 60},
    };
    for (const auto& c : cases) {
        const std::string numbered = SafeName::numbered(c.name, c.number, c.maxBytes);
        EXPECT_EQ(numbered, c.expected) << c.name;
        EXPECT_LE(numbered.size(), c.maxBytes) << c.name;
    }
}

// Names that a file system which ignores case takes for one another share one key.
TEST(SafeNameCaseKey, FoldsTheLettersOfTheCommonScripts) {
    const struct {
        std::string name;
        std::string key;
    } cases[] = {
        {"Report.PDF", "report.pdf"},
        {"R\xC3\x89SULTAT-\xC3\x87.txt", "r\xC3\xA9sultat-\xC3\xA7.txt"},  // É Ç
        {"\xC3\x97\xC3\x9F", "\xC3\x97ss"},  // × is no capital; ß is "ss" folded in full
        {"\xC5\x92UVRE \xC5\xB8", "\xC5\x93uvre \xC3\xBF"},        // Œ Ÿ
        {"\xC4\xB9\xC5\xBD", "\xC4\xBA\xC5\xBE"},                  // Ĺ Ž, odd capitals
        {"\xCE\xA3\xCE\xB9\xCF\x82", "\xCF\x83\xCE\xB9\xCF\x83"},  // Σις
        {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6"},                  // Ё Ж
        {"\xE9T\xE9", "\xE9t\xE9"},  // not UTF-8: only the ASCII letters
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeName::caseKey(c.name), c.key) << c.name;
}

// Every script Unicode gives cases to, and a letter written with a combining accent, which a share
// on a Mac takes for the letter that holds it; what differs in more than case keeps keys apart.
TEST(SafeNameCaseKey, NamesOneFileOnAShareThatIgnoresCaseShareAKeyAndNoOthers) {
    struct Case {
        std::string what;
        std::string name;
        std::string other;
        bool oneFile;
    };
    std::vector<Case> cases = {
        {"folded in full", "STRASSE.pdf", "Straße.pdf", true},
        {"decomposed", "E\xCC\x81TAT.pdf", "\xC3\xA9tat.pdf", true},
        {"cut inside a character", "R\xC3", "r\xC3", true},
        {"fullwidth", "ｒ.pdf", "r.pdf", false},
        {"accent", "é.pdf", "e.pdf", false},
        {"Windows-1252", "\xC9.txt", "\xE9.txt", false},
    };
    for (const auto& pair : kCaseFoldingPairs)
        cases.push_back({pair.script, pair.capital, pair.small, true});
    for (const auto& c : cases)
        EXPECT_EQ(SafeName::caseKey(c.name) == SafeName::caseKey(c.other), c.oneFile) << c.what;
}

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
