// A fresh installation set up through the settings window alone: the user types the servers and
// the account, chooses the three folders and presses "OK"; after a restart the gateway sends a
// document through the real Postfix and receives it back from the real Dovecot.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "../incoming/support/ReceptionKit.h"
#include "MailServers.h"
#include "outgoing/OutgoingPipeline.h"
#include "ui/Preferences.h"
#include "wiring/GatewayWiring.h"

using namespace MailServers;
using reception_kit::readFile;
using reception_kit::waitFor;
using reception_kit::writeKey;

namespace {

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

constexpr int kTimeoutMs = 30000;
constexpr std::size_t kKeyBytes = 400000;

class SettingsEndToEndTest : public ::testing::Test {
protected:
    SettingsEndToEndTest() {
        for (const char* folder :
             {"Documents", "program", "config", "tmp", "Cles/Clefs", "Emission", "Reception"})
            QDir(home.path()).mkpath(QString::fromLatin1(folder));
        writeKey(path("Cles/Clefs"), "Master", kKeyBytes, 1);
        writeKey(path("Cles/Clefs"), "LABO", kKeyBytes, 3);
        clearMailbox(kBob.user);
    }
    ~SettingsEndToEndTest() override {
        app.reset();
        PluginBindings::clear();
    }

    QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // Starts the program on the home, as a new process would: start-up reads the settings file.
    App& start() {
        app.reset();
        app = std::make_unique<App>(
            Folders::Paths{path("Documents"), path("program"), path("config"), path("tmp")});
        wireGateway(*app);
        app->setPluginBinder({});
        EXPECT_TRUE(app->Event_Open());
        // Batches and runs start when the test says so.
        app->stopTimers();
        PluginBindings::bindAll(QStringLiteral(MORV_BINARY_DIR "/bin"));
        return *app;
    }

    void typeInto(Preferences& window, const char* name, const QString& text) {
        auto* field = window.control<QLineEdit>(name);
        window.TabPanel1()->setCurrentIndex(static_cast<int>(Preferences::pageOf(name)));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    void click(Preferences& window, const char* name) {
        auto* button = window.control<QAbstractButton>(name);
        window.TabPanel1()->setCurrentIndex(static_cast<int>(Preferences::pageOf(name)));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    // An emission batch from its start to its end, the send-step timer's ticks given by hand.
    void runBatch() {
        app->LancerEmission();
        for (int ticks = 0; ticks < 10; ++ticks) {
            ASSERT_TRUE(waitFor(
                [this] {
                    return !OutgoingPipeline::stateOf(app->window1().emissionPipeline())
                                .mailInFlight();
                },
                kTimeoutMs));
            if (!app->status().sendInProgress()) return;
            app->TimerSendNextOne_Action();
        }
        FAIL() << "the batch never ended";
    }

    QTemporaryDir home;
    FixedClock clock{QDateTime::currentDateTime()};
    ScopedClock scoped{clock};
    std::unique_ptr<App> app;
};

TEST_F(SettingsEndToEndTest, ConfiguredThroughTheWindowTheGatewaySendsAndReceives) {
    // First start: no settings file.
    ASSERT_FALSE(QFileInfo::exists(path("Documents/TunMOR-devav.prf")));
    start();
    QStringList answers = {path("Emission"), path("Reception"), path("Cles/Clefs")};
    Preferences* window = Preferences::openFor(
        *app, [&answers](QWidget*) { return answers.isEmpty() ? QString() : answers.takeFirst(); });
    typeInto(*window, "EditFieldsmtp", QString::fromLatin1(kHost));
    typeInto(*window, "EditFieldpop3", QString::fromLatin1(kHost));
    typeInto(*window, "EditFieldcomptepop", QString::fromLatin1(kBob.user));
    typeInto(*window, "EditFieldpassword", QString::fromLatin1(kBob.password));
    typeInto(*window, "EditFieldemail", QStringLiteral("labo@example.test"));
    click(*window, "PushButtonEmissionChoix");
    click(*window, "PushReceptionChoix");
    click(*window, "PushcheminClefs");
    click(*window, "CheckBox1DossierParExp");  // one reception folder for everything
    QTest::mouseClick(window->OKButton1(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->settings().fdefaultKey, QByteArray("LABO"));
    ASSERT_TRUE(QFileInfo::exists(path("Documents/TunMOR-devav.prf")));
    EXPECT_FALSE(readFile(path("Documents/TunMOR-devav.prf")).contains(kBob.password));

    // Restart: everything comes from the saved file.
    App& gateway = start();
    EXPECT_EQ(gateway.settings().fsmtp, QByteArray(kHost));
    EXPECT_EQ(gateway.settings().fcomptepop3, QByteArray(kBob.user));
    EXPECT_EQ(gateway.settings().fpassword, QByteArray(kBob.password));
    EXPECT_EQ(gateway.settings().fTxFolderItems, path("Emission"));
    EXPECT_EQ(gateway.settings().fRxFolderItems, path("Reception"));
    EXPECT_EQ(gateway.settings().fdefaultKey, QByteArray("LABO"));
    EXPECT_FALSE(gateway.settings().f1dossierParExp);

    // A Mac text document for the correspondent "bob", old enough to be sent.
    const QString document = path("Emission/bob/compte-rendu.txt");
    QDir(path("Emission")).mkpath("bob");
    {
        QFile out(document);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("Compte rendu de test\rGlycemie 1.02 g/l\r");
        out.flush();
        out.setFileTime(clock.now().addSecs(-400), QFileDevice::FileModificationTime);
    }
    runBatch();
    EXPECT_FALSE(QFileInfo::exists(document))
        << readFile(path("Documents/ZoreviMV_Devav.log")).constData();
    EXPECT_EQ(gateway.status().sentCount(), 1);
    ASSERT_TRUE(waitForMessages(kBob.user, 1));
    EXPECT_FALSE(messages(kBob.user).value(0).contains("Glycemie"));

    gateway.LancerReception();
    ASSERT_TRUE(waitFor([&gateway] { return !gateway.status().receiveInProgress(); }, kTimeoutMs));
    EXPECT_EQ(gateway.status().receiveCount(), 1);
    QStringList received;
    QDirIterator files(path("Reception"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (readFile(file).contains("Glycemie 1.02 g/l")) received << file;
    }
    EXPECT_EQ(received.size(), 1) << received.join(' ').toStdString();
    // Deleted on the server once the session's QUIT has reached it.
    EXPECT_TRUE(waitFor([] { return messages(kBob.user).isEmpty(); }, kTimeoutMs));
}

}  // namespace
