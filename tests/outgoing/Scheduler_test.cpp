// The scheduler's tick, the send-step timer's tick and the emission launcher.
#include <gtest/gtest.h>

#include "../support/MailPeers.h"
#include "SmtpClient.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;

namespace {

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest() {
        app().settings().fsmtp = smtp.host();
        app().settings().fdebug = true;
    }
    App& app() { return home.app(); }
    Window1& window() { return home.window(); }
    QByteArray lastMessage() { return home.logMessages().value(home.logMessages().size() - 1); }

    Home home;
    FakeSmtp smtp;
};

TEST_F(SchedulerTest, TickWithBothAutomaticModesOffOnlyChecks) {
    const qsizetype before = home.logMessages().size();
    app().TimerTx_Action();
    EXPECT_EQ(home.logMessages().mid(before), QList<QByteArray>{"Timer Check"});
    EXPECT_FALSE(app().status().sendInProgress());
}

TEST_F(SchedulerTest, SendStepTickLinesAndConditions) {
    OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fmailsent = true;
    app().TimerSendNextOne_Action();
    EXPECT_EQ(lastMessage(), "timer send currentfoldernum=0  fmailsent =true");
    EXPECT_FALSE(app().status().sendInProgress());  // no batch: the folder index is 0

    app().settings().fFxNevora = true;
    OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fmailsent = false;
    app().TimerSendNextOne_Action();
    EXPECT_EQ(lastMessage(), "timer");
}

// A second start while a batch runs changes nothing: the step waiting for its server (silent
// here) is the only one, and no mail is built meanwhile.
TEST_F(SchedulerTest, LauncherDoesNotRestartARunningBatch) {
    smtp.setMode(FakeSmtp::Mode::Silent);
    home.drop("CAB1", "a.txt", "a");
    home.drop("CAB1", "b.txt", "b");
    app().settings().fAutoSendAtLaunch = true;
    app().TimerTx_Action();
    ASSERT_TRUE(OutgoingPipeline::stateOf(window().emissionPipeline()).mailInFlight());
    const qint32 serial = OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fserial;
    const QString name = OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fnewname;

    app().LancerEmission();
    app().TimerTx_Action();
    window().PushButton1_Action();
    EXPECT_EQ(OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fserial, serial);
    EXPECT_EQ(OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fnewname, name);
    EXPECT_EQ(window().TCPSocket1().queuedCount(), 0);
    MailPeers::settle();
    EXPECT_EQ(smtp.sessions(), 1);
    EXPECT_TRUE(OutgoingPipeline::stateOf(window().emissionPipeline()).mailInFlight());
}

// A share not mounted yet: the batches wait, say so once, and send once the folder is there.
TEST_F(SchedulerTest, MissingEmissionFolderIsWaitedForAndSaidOnce) {
    home.drop("CAB1", "a.txt", "a");
    const QString parked = home.path("parked");
    ASSERT_TRUE(QDir().rename(home.emission(), parked));
    app().settings().fAutoSendAtLaunch = true;
    app().TimerTx_Action();
    app().TimerTx_Action();
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_EQ(home.logMessages().count("EMISSION ERR\tDossier d'émission introuvable\t" +
                                       home.emission().toUtf8()),
              1);
    EXPECT_TRUE(smtp.mails().isEmpty());

    ASSERT_TRUE(QDir().rename(parked, home.emission()));
    runBatch(home);
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(app().settings().fTxFolderItems, home.emission());
}

}  // namespace
