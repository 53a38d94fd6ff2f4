// An accented HPRIM result end to end: decoded and encrypted by the emission side, through the
// real Postfix and Dovecot, decrypted by the reception side into the reception folder, where it
// holds the same characters as the laboratory's file.
#include <gtest/gtest.h>

#include "../incoming/support/ReceptionKit.h"
#include "../outgoing/support/EmissionHome.h"
#include "MailServers.h"
#include "app/Charset.h"
#include "outgoing/OutgoingPipeline.h"

using namespace MailServers;
using namespace reception_kit;

namespace {

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

constexpr int kTimeoutMs = 30000;

QByteArray latin1(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "ISO-8859-1");
}

TEST(HprimEndToEndTest, AccentedResultArrivesWithItsOwnCharacters) {
    clearMailbox(kBob.user);
    FixedClock clock{QDateTime::currentDateTime()};
    ScopedClock scoped{clock};
    Gateway gateway;
    App& app = gateway.app();
    app.settings().fCheckBoxHPRIM = true;
    app.settings().fdefaultKey = "labo";
    app.settings().fsmtp = kHost;
    app.settings().femail = networkAddress(kBob.user).toUtf8();
    app.settings().fpop3 = kHost;
    app.settings().fcomptepop3 = kBob.user;
    app.settings().fpassword = kBob.password;
    app.settings().fCR = 1;
    app.settings().faccents = 2;

    // The laboratory's file: a Latin-1 body with CR LF.
    QDir().mkpath(gateway.path("emission/bob"));
    writeFile(gateway.path("emission/bob/res.hpr"),
              EmissionTest::hprimTransport(latin1("Glycémie à jeun â î ô\r\nfin\r\n")));
    clock.advanceSeconds(600);

    app.LancerEmission();
    ASSERT_TRUE(waitForMessages(kBob.user, 1));
    ASSERT_TRUE(waitFor(
        [&] {
            return !OutgoingPipeline::stateOf(gateway.window().emissionPipeline()).mailInFlight();
        },
        kTimeoutMs));
    app.LancerReception();
    ASSERT_TRUE(waitFor([&] { return !app.status().receiveInProgress(); }, kTimeoutMs));

    const QStringList received = entries(gateway.reception());
    ASSERT_EQ(received.size(), 1) << gateway.logMessages().join('\n').toStdString();
    const QByteArray document = readFile(gateway.reception(received[0]));
    EXPECT_TRUE(
        document.startsWith(latin1("[En-tête]\rEmetteur = LABO TEST\rCabinet = \r"
                                   "Médecin = Dr Martin\rASCII = 0\rDate = ")))
        << document.toStdString();
    EXPECT_TRUE(document.endsWith(latin1("\r\r[Texte]Glycémie à jeun â î ô\rfin\r")))
        << document.toStdString();
}

}  // namespace
