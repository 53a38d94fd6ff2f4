/*
 * Checks how the parameters that come out of a decrypted message become a sender and a recipient,
 * and how these become connector values. fromParameters reads the text between each pair of BEGIN
 * and END marks, and connectorValues then looks both mailboxes up in the routes. The body length
 * check stands apart and needs no parameters.
 */
#include "nevora/NevoraReceived.h"

#include <gtest/gtest.h>

namespace {

TEST(NevoraReceived, BodyLengthThreshold) {
    EXPECT_FALSE(NevoraReceived::bodyUsable(QByteArray(100, 'x')));
    EXPECT_TRUE(NevoraReceived::bodyUsable(QByteArray(101, 'x')));
}

TEST(NevoraReceived, ReadsSenderAndRecipient) {
    struct Case {
        QByteArray params;
        std::optional<QByteArray> replyTo;
        QByteArray tg;
    };
    // A REPLYTO that is absent or never closed gives nullopt, while an empty one gives an empty
    // value. tg loses everything from .nevora on, in capitals or not, but replyTo is kept whole.
    const QList<Case> cases = {
        {"#DESTBEGIN#x#DESTEND##TGBEGIN#cab1.NEVORA@reg.example#TGEND#"
         "#REPLYTOBEGIN#labo.nevora@net.example#REPLYTOEND##IDBEGIN#1#IDEND#",
         QByteArray("labo.nevora@net.example"), "cab1"},
        {"#REPLYTOBEGIN#labo#REPLYTOEND#", QByteArray("labo"), ""},
        {"#REPLYTOBEGIN##REPLYTOEND##TGBEGIN#cab1#TGEND#", QByteArray(""), "cab1"},
        {"#TGBEGIN#cab1.nevora#TGEND#", std::nullopt, "cab1"},
        {"#REPLYTOBEGIN#labo", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const NevoraReceived r = NevoraReceived::fromParameters(c.params);
        EXPECT_EQ(r.replyTo, c.replyTo) << c.params.constData();
        EXPECT_EQ(r.tg, c.tg) << c.params.constData();
    }
}

TEST(NevoraReceived, ConnectorValuesLookUpBothRouteIds) {
    const NevoraReceived r =
        NevoraReceived::fromParameters("#TGBEGIN#CAB1.nevora#TGEND##REPLYTOBEGIN#Labo#REPLYTOEND#");
    // CAB1 and Labo find the routes of cab1 and labo, so the lookup ignores case, yet the values
    // keep the spelling received.
    const RoutesFile routes = RoutesFile::parse("E1\tlabo\tout\nD1\tcab1\tin\n");
    const QDateTime at(QDate(2024, 2, 3), QTime(9, 5, 7));
    const ConnectorXmlValues v = r.connectorValues("Bilan", at, routes);
    EXPECT_EQ(v.idEmetteur, "E1");
    EXPECT_EQ(v.idDestinataire, "D1");
    EXPECT_EQ(v.replyTo, "Labo");
    EXPECT_EQ(v.tg, "CAB1");
    EXPECT_EQ(v.stamp, "20240203090507");
    EXPECT_EQ(v.title, "Bilan");
    const ConnectorXmlValues none = r.connectorValues("Bilan", at, std::nullopt);
    EXPECT_EQ(none.idEmetteur, "");
    EXPECT_EQ(none.idDestinataire, "");
    // A full address is looked up whole.
    const NevoraReceived full =
        NevoraReceived::fromParameters("#REPLYTOBEGIN#labo@net.example#REPLYTOEND#");
    EXPECT_EQ(full.connectorValues("", at, routes).idEmetteur, "");
}

}  // namespace
