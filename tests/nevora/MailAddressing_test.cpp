// Recipients and emitter of a Nevora mail, resolved through the routes.
#include <gtest/gtest.h>

#include "nevora/NevoraEmitter.h"
#include "nevora/NevoraRecipients.h"
#include "support/NevoraFolder.h"

namespace {

// The first domain ends the reply-to addresses and the second the recipients' addresses. The third
// value is a whole address, used as it stands when an identifier has no route.
const NevoraDomains kDomains{"net.example", "reg.example", "postmaster@out.example"};
// Identifier, mailbox and direction, parted by tabs. EEMPTY has a route whose mailbox is empty, a
// different case from an identifier with no route.
const RoutesFile kRoutes = RoutesFile::parse(
    "D1\tcab1\tout\nD2\tcab2\tout\nDIN\tcabin\tin\nSAME\tcab1\tout\nE1\tlabo\tout\n"
    "EIN\tlaboin\tin\nEEMPTY\t\tout\n");

TEST(NevoraRecipients, OutRoutesAreMailedInOrder) {
    // D2 has an empty type and is mailed all the same: only type A keeps an out route from being
    // mailed.
    const NevoraRecipients r =
        NevoraRecipients::resolve({{"D1", "D"}, {"D2", ""}}, kRoutes, kDomains);
    EXPECT_EQ(r.addresses, (QList<QByteArray>{"cab1@reg.example", "cab2@reg.example"}));
    EXPECT_EQ(r.list, "cab1,cab2");
    EXPECT_TRUE(r.anyMailed);
}

TEST(NevoraRecipients, UnroutedGoesToThePostmasterAsARecipient) {
    const NevoraRecipients r =
        NevoraRecipients::resolve({{"D1", "D"}, {"UNKNOWN", "D"}}, kRoutes, kDomains);
    EXPECT_EQ(r.addresses, (QList<QByteArray>{"cab1@reg.example", "postmaster@out.example"}));
    EXPECT_EQ(r.list, "cab1,postmaster");
}

TEST(NevoraRecipients, TypeAAndInRoutesAreNotMailed) {
    const NevoraRecipients r =
        NevoraRecipients::resolve({{"D1", "A"}, {"DIN", "D"}, {"D2", "a"}}, kRoutes, kDomains);
    // D1 and D2 drop out by their type, whatever its letter case, and DIN by its in route. The
    // postmaster then fills addresses while list stays empty, so addresses alone cannot tell that
    // nobody was mailed.
    EXPECT_FALSE(r.anyMailed);
    EXPECT_EQ(r.addresses, (QList<QByteArray>{"postmaster@out.example"}));
    EXPECT_EQ(r.list, "");
    EXPECT_EQ(r.passedIn, (QList<QByteArray>{"DIN"}));
    EXPECT_FALSE(NevoraRecipients::resolve({}, kRoutes, kDomains).anyMailed);
}

TEST(NevoraRecipients, TwoRecipientsOnOneAddressAreBothKept) {
    const NevoraRecipients r =
        NevoraRecipients::resolve({{"D1", "D"}, {"SAME", "D"}}, kRoutes, kDomains);
    EXPECT_EQ(r.addresses.size(), 2);
    EXPECT_EQ(r.list, "cab1,cab1");
}

struct EmitterCase {
    const char* name;
    QByteArray id;
    QByteArray mailbox;
    QByteArray param;
};

class Emitter : public ::testing::TestWithParam<EmitterCase> {};

TEST_P(Emitter, GivesMailboxAndReplyTo) {
    const EmitterCase& c = GetParam();
    // An in route puts the suffix in the mailbox itself, laboin giving laboin.nevora; an out route
    // leaves labo bare and adds it only in the reply-to address. An empty mailbox stays empty and
    // does not fall back to the postmaster.
    const NevoraEmitter e = NevoraEmitter::resolve(c.id, kRoutes, kDomains);
    EXPECT_EQ(e.mailbox, c.mailbox) << c.name;
    EXPECT_EQ(e.replyToParam, c.param) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, Emitter,
    ::testing::Values(EmitterCase{"out", "E1", "labo",
                                  "#REPLYTOBEGIN#labo.nevora@net.example#REPLYTOEND#"},
                      EmitterCase{"in gets no second suffix", "EIN", "laboin.nevora",
                                  "#REPLYTOBEGIN#laboin.nevora@net.example#REPLYTOEND#"},
                      EmitterCase{"no route", "NONE", "postmaster", ""},
                      EmitterCase{"empty mailbox", "EEMPTY", "", ""}),
    nevora_test::caseName<::testing::TestParamInfo<EmitterCase>>);

}  // namespace
