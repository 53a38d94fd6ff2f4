/*
 * Checks how tab-separated route lines are parsed and then searched in both directions: from an
 * identifier to a mail address with its direction, and from a mailbox back to an identifier. A
 * table of cases sends bytes in memory through parse and destination, and two tests do the reverse
 * lookup on parsed bytes. The last test reads from a temporary folder, where a file that cannot be
 * read or yields no route gives no result at all.
 */
#include "nevora/RoutesFile.h"

#include <gtest/gtest.h>

#include "support/NevoraFolder.h"

namespace {

// The second domain ends the routed addresses and the third value is the complete fallback
// address. The first appears in no expected address, so mixing it up with the second fails the
// routed cases.
const NevoraDomains kDomains{"net.example", "reg.example", "postmaster@out.example"};
const QByteArray kBom = "\xEF\xBB\xBF";  // as a Windows editor opens a UTF-8 file

struct ForwardCase {
    // Becomes the test's name once caseName has made blanks and punctuation "_", so two cases must
    // still differ after that.
    const char* name;
    QByteArray file;
    QByteArray id;
    QByteArray address;
    bool isOut;
    // False when no line matched and the address is the fallback. Those cases expect isOut to be
    // true as well, so isOut alone does not tell that a route was found.
    bool routed;
};

class Forward : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(Forward, GivesTheAddressAndDirection) {
    const ForwardCase& c = GetParam();
    const NevoraDestination d = RoutesFile::parse(c.file).destination(c.id, kDomains);
    EXPECT_EQ(d.address, c.address) << c.name;
    EXPECT_EQ(d.isOut, c.isOut) << c.name;
    EXPECT_EQ(d.routed, c.routed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, Forward,
    ::testing::Values(
        ForwardCase{"out route", "E1\tlabo\tout\n", "E1", "labo@reg.example", true, true},
        ForwardCase{"in route", "E1\tlabo\tin\n", "E1", "labo.nevora@reg.example", false, true},
        ForwardCase{"first of two wins", "E1\tfirst\tin\nE1\tsecond\tout\n", "E1",
                    "first.nevora@reg.example", false, true},
        ForwardCase{"two fields skipped", "E1\tshort\nE1\tlong\tout\n", "E1", "long@reg.example",
                    true, true},
        ForwardCase{"fourth field ignored", "E1\tlabo\tout\tcomment\n", "E1", "labo@reg.example",
                    true, true},
        ForwardCase{"empty direction is in", "E1\tlabo\t\n", "E1", "labo.nevora@reg.example", false,
                    true},
        ForwardCase{"empty mailbox", "E1\t\tout\n", "E1", "@reg.example", true, true},
        ForwardCase{"trailing blank does not match", "E1\tlabo\tout\n", "E1 ",
                    "postmaster@out.example", true, false},
        ForwardCase{"blanks in a field kept", "E1\tlabo\tout \n", "E1", "labo.nevora@reg.example",
                    false, true},
        ForwardCase{"no route", "E1\tlabo\tout\n", "E2", "postmaster@out.example", true, false},
        ForwardCase{"letter case of id and direction", "e1\tlabo\tOUT\n", "E1", "labo@reg.example",
                    true, true},
        ForwardCase{"CR LF line ends", "E0\tx\tin\r\nE1\tlabo\tout\r\n", "E1", "labo@reg.example",
                    true, true},
        ForwardCase{"CR line ends", "E0\tx\tin\rE1\tlabo\tout\r", "E1", "labo@reg.example", true,
                    true},
        ForwardCase{"last line without end", "E0\tx\tin\nE1\tlabo\tout", "E1", "labo@reg.example",
                    true, true},
        // A Windows editor's UTF-8 byte order mark is no part of the first identifier.
        ForwardCase{"byte order mark, out route", kBom + "E1\tlabo\tout\r\n", "E1",
                    "labo@reg.example", true, true},
        ForwardCase{"byte order mark, in route", kBom + "E1\tlabo\tin\r\n", "E1",
                    "labo.nevora@reg.example", false, true},
        ForwardCase{"a byte order mark further on (two files joined) is no text",
                    "E0\tx\tin\n" + kBom + "E1\tlabo\tout\n", "E1", "labo@reg.example", true,
                    true}),
    nevora_test::caseName<::testing::TestParamInfo<ForwardCase>>);

TEST(RoutesFile, ReverseLookupIgnoresCaseAndKeepsSuffixes) {
    const RoutesFile routes = RoutesFile::parse("E1\tlabo\tin\nE2\tlabo\tout\nE3\tx@y\tout\n");
    // Both E1 and E2 have this mailbox; the earlier line wins, as it does in the forward lookup.
    EXPECT_EQ(routes.idOf("LABO"), "E1");
    EXPECT_FALSE(routes.byMailbox("LABO")->isOut);
    // The ".nevora" that an in route adds to its address is not taken off before the search, so
    // nothing matches and the identifier comes back empty.
    EXPECT_EQ(routes.idOf("labo.nevora"), "");
    // A full address matches only a mailbox field that holds that same address.
    EXPECT_EQ(routes.idOf("x@y"), "E3");
    EXPECT_EQ(routes.idOf("x"), "");
}

TEST(RoutesFile, ReverseLookupGivesTheFirstIdentifierWithoutByteOrderMark) {
    // Were the mark kept, the identifier returned would begin with its three bytes and differ from
    // "E1".
    EXPECT_EQ(RoutesFile::parse(kBom + "E1\tlabo\tout\r\n").idOf("labo"), "E1");
}

TEST(RoutesFile, AMissingFileIsToldApartFromAnUnroutedId) {
    nevora_test::Folder documents;
    EXPECT_FALSE(RoutesFile::read(documents.file(RoutesFile::kFileName)));
    // A folder under the file's name cannot be read either.
    documents.write("x", "");
    QDir(documents.path()).mkdir(RoutesFile::kFileName);
    EXPECT_FALSE(RoutesFile::read(documents.file(RoutesFile::kFileName)));
    // The folder has to go before the next write, which could not open a file under a name that a
    // folder holds.
    QDir(documents.path()).rmdir(RoutesFile::kFileName);
    // A file without any route would send every participant to the postmaster.
    documents.write(RoutesFile::kFileName, "");
    EXPECT_FALSE(RoutesFile::read(documents.file(RoutesFile::kFileName)));
    // A line of two fields is skipped, so this file has text but no route and is refused like the
    // empty one.
    documents.write(RoutesFile::kFileName, "E1\tlabo\n");
    EXPECT_FALSE(RoutesFile::read(documents.file(RoutesFile::kFileName)));
    documents.write(RoutesFile::kFileName, "E1\tlabo\tout\n");
    EXPECT_EQ(RoutesFile::read(documents.file(RoutesFile::kFileName))->byId("E1")->mailbox, "labo");
}

}  // namespace
