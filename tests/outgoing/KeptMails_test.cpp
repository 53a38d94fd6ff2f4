// A mail that could not go spends its key bytes once: whatever kept it from leaving (no server,
// a login or a mail refused, a link cut), the next batches hand the same mail over again, in
// every mode, as long as what it carries and the settings that shaped it are unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QThread>
#include <tuple>

#include "../support/MailPeers.h"
#include "../support/NevoraFixture.h"
#include "BuildSettings.h"
#include "SmtpClient.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;
namespace nf = NevoraFixture;

namespace {

enum class Failure { ConnectionRefused, LoginRefused, LinkCutAfterGreeting, Mail4xx, Mail5xx };
enum class Mode { Text, Binary, Nevora };

const char* nameOf(Failure failure) {
    switch (failure) {
        case Failure::ConnectionRefused:
            return "ConnectionRefused";
        case Failure::LoginRefused:
            return "LoginRefused";
        case Failure::LinkCutAfterGreeting:
            return "LinkCutAfterGreeting";
        case Failure::Mail4xx:
            return "Mail4xx";
        case Failure::Mail5xx:
            return "Mail5xx";
    }
    return "";
}

const char* nameOf(Mode mode) {
    switch (mode) {
        case Mode::Text:
            return "Text";
        case Mode::Binary:
            return "Binary";
        case Mode::Nevora:
            return "Nevora";
    }
    return "";
}

constexpr qsizetype kDocumentBytes = 20000;

class KeptMailsTest : public ::testing::Test {
protected:
    KeptMailsTest() {
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
        reception_kit::writeFile(home.path("Documents/RoutesNevora.txt"), nf::routes());
        FakeSmtp down;
        downHost = down.host();
    }

    App& app() { return home.app(); }
    EmissionState& state() { return OutgoingPipeline::stateOf(home.window().emissionPipeline()); }

    // The document of the mode, dropped where the mode takes it: the path of the file whose mail
    // it is (the document, or the description in the Nevora mode).
    QString dropDocument(Mode mode, const QByteArray& content) {
        app().settings().fCheckBoxTxPJ = mode == Mode::Binary;
        app().settings().fFxNevora = mode == Mode::Nevora;
        if (mode != Mode::Nevora) return home.drop("CAB1", "doc.dat", content);
        nf::Description d;
        d.titre = "Bilan";
        d.recipients = {{nf::kAlice}};
        d.documents = {{"DOC", "dat", "doc.dat", content}};
        return nf::drop(home.emission(), "a.xml", d, home.clock().now());
    }

    // The server fails as failure says: smtp or, for a refused connection, no server at all.
    void failWith(Failure failure) {
        app().settings().fsmtp = smtp.host();
        switch (failure) {
            case Failure::ConnectionRefused:
                app().settings().fsmtp = downHost;
                return;
            case Failure::LoginRefused:
                app().settings().fCheckBoxAuth = true;
                app().settings().fcomptepop3 = "labo";
                app().settings().fpassword = "secret";
                return smtp.setMode(FakeSmtp::Mode::RefuseLogin);
            case Failure::LinkCutAfterGreeting:
                return smtp.setMode(FakeSmtp::Mode::HangUpAfterGreeting);
            case Failure::Mail4xx:
                smtp.setMessageReply("451 4.3.0 try again later");
                return smtp.setMode(FakeSmtp::Mode::RefuseMessage);
            case Failure::Mail5xx:
                smtp.setMessageReply("554 5.6.0 message refused");
                return smtp.setMode(FakeSmtp::Mode::RefuseMessage);
        }
    }
    void serverBack() {
        app().settings().fsmtp = smtp.host();
        app().settings().fCheckBoxAuth = false;
        smtp.setMode(FakeSmtp::Mode::Accept);
    }

    // The user key's and the master key's offsets.
    QPair<qint32, qint32> offsets() { return {home.keyOffset("LABO"), home.keyOffset("Master")}; }

    // What the delivered mail carries of the document, as its recipient reads it.
    QByteArray carried(Mode mode, const MailMessage& mail) {
        if (mode == Mode::Text) return home.decrypt(mail.plainTextBodyDecoded());
        if (mail.attachments().size() != 1) return "attachments: " + QByteArray::number(0);
        const QMap<QString, QByteArray> files = home.unpack(mail.attachments().first().content);
        return files.size() == 1 ? files.first() : QByteArray("unpacked nothing");
    }
    // The document as the mail carries it: text goes as Windows text with LF line ends.
    static QByteArray asCarried(Mode mode, QByteArray content) {
        return mode == Mode::Text ? content.replace("\r\n", "\n") : content;
    }
    static QByteArray contentFor(Mode mode) {
        return mode == Mode::Text ? nf::windowsText(kDocumentBytes) : nf::binary(kDocumentBytes);
    }

    Home home;
    FakeSmtp smtp;
    // An address where nothing listens any more: every connection is refused.
    QByteArray downHost;
};

class KeptMailsTable : public KeptMailsTest,
                       public ::testing::WithParamInterface<std::tuple<Failure, Mode>> {};

// Three failed batches spend the key bytes of the first alone; once the server is back, the kept
// mail goes as it was built, readable, and its file is archived.
TEST_P(KeptMailsTable, AMailThatCouldNotGoSpendsItsKeyBytesOnce) {
    const auto [failure, mode] = GetParam();
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    failWith(failure);
    QList<QPair<qint32, qint32>> spent;
    for (int batch = 0; batch < 3; ++batch) {
        runBatch(home);
        ASSERT_TRUE(QFileInfo::exists(source));
        spent << offsets();
    }
    RecordProperty("offsets", QStringLiteral("%1/%2 %3/%4 %5/%6")
                                  .arg(spent[0].first)
                                  .arg(spent[0].second)
                                  .arg(spent[1].first)
                                  .arg(spent[1].second)
                                  .arg(spent[2].first)
                                  .arg(spent[2].second)
                                  .toStdString());
    EXPECT_GT(spent[0].first, 0);
    EXPECT_GT(spent[0].second, 0);
    EXPECT_EQ(spent[1], spent[0]);
    EXPECT_EQ(spent[2], spent[0]);
    EXPECT_TRUE(smtp.mails().isEmpty());

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_EQ(offsets(), spent[0]);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_EQ(state().keptMails().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailureInEveryMode, KeptMailsTable,
    ::testing::Combine(::testing::Values(Failure::ConnectionRefused, Failure::LoginRefused,
                                         Failure::LinkCutAfterGreeting, Failure::Mail4xx,
                                         Failure::Mail5xx),
                       ::testing::Values(Mode::Text, Mode::Binary, Mode::Nevora)),
    [](const ::testing::TestParamInfo<std::tuple<Failure, Mode>>& info) {
        return std::string(nameOf(std::get<0>(info.param))) + nameOf(std::get<1>(info.param));
    });

class KeptMailsByMode : public KeptMailsTest, public ::testing::WithParamInterface<Mode> {};

// A server that never answers: the scheduler's time-out ends the batch, and the mail is kept as
// after any other failure.
TEST_P(KeptMailsByMode, AMailStoppedByTheTimeOutIsKeptToo) {
    const Mode mode = GetParam();
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    app().settings().fsmtp = smtp.host();
    app().settings().fAutoSendAtLaunch = true;
    home.window().TCPSocket1().setTimeoutMs(10 * 60 * 1000);
    smtp.setMode(FakeSmtp::Mode::Silent);
    app().TimerTx_Action();
    ASSERT_TRUE(state().mailInFlight());
    const QPair<qint32, qint32> spent = offsets();
    home.clock().advanceSeconds(101);
    app().TimerTx_Action();
    ASSERT_FALSE(state().mailInFlight());
    EXPECT_TRUE(home.logged("EMISSION ERR\tTIMEOUT"));
    EXPECT_EQ(state().keptMails().size(), 1);

    app().settings().fAutoSendAtLaunch = false;
    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_EQ(offsets(), spent);
    EXPECT_FALSE(QFileInfo::exists(source));
}

// A kept mail goes only as it was built: a document rewritten, or a setting that shapes the mail
// changed, builds it afresh (the new bytes go, and only they); a document gone drops it.
TEST_P(KeptMailsByMode, AKeptMailGoesOnlyWhileItsFilesAndSettingsAreAsTheyWere) {
    const Mode mode = GetParam();
    const QString source = dropDocument(mode, contentFor(mode));
    const QString document =
        mode == Mode::Nevora ? home.emission() + "/DOC.dat" : home.emission() + "/CAB1/doc.dat";
    failWith(Failure::ConnectionRefused);
    runBatch(home);
    const QPair<qint32, qint32> first = offsets();
    ASSERT_EQ(state().keptMails().size(), 1);

    const QByteArray rewritten = contentFor(mode).left(kDocumentBytes / 2) + "corrigé";
    nf::writeAged(document, rewritten, home.clock().now(), 400);
    runBatch(home);
    const QPair<qint32, qint32> second = offsets();
    EXPECT_GT(second.first, first.first);
    EXPECT_EQ(state().keptMails().size(), 1);

    app().settings().femail = "autre@example.test";
    runBatch(home);
    EXPECT_GT(offsets().first, second.first);

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, rewritten));
    EXPECT_EQ(smtp.messages().first().envelopeSender(), "autre@example.test");

    // A mail kept for a document that then goes away is dropped at the next batch.
    const QString other = mode == Mode::Nevora ? source : home.drop("CAB1", "b.dat", "b");
    if (mode == Mode::Nevora) dropDocument(mode, contentFor(mode));
    failWith(Failure::ConnectionRefused);
    runBatch(home);
    ASSERT_EQ(state().keptMails().size(), 1);
    QFile::remove(other);
    runBatch(home);
    EXPECT_EQ(state().keptMails().size(), 0);
}

// A document corrected in place with its size and time kept (a writer that stamps the exam date,
// touch -r, cp -p, rsync -t --inplace) is no longer the one the kept mail carries: the mail is
// built afresh and only the corrected text goes.
TEST_P(KeptMailsByMode, ADocumentCorrectedWithItsTimeSetBackIsMailedAsCorrected) {
    const Mode mode = GetParam();
    QByteArray content = contentFor(mode);
    dropDocument(mode, content);
    const QString document =
        mode == Mode::Nevora ? home.emission() + "/DOC.dat" : home.emission() + "/CAB1/doc.dat";
    failWith(Failure::Mail4xx);
    runBatch(home);
    const QPair<qint32, qint32> first = offsets();
    ASSERT_EQ(state().keptMails().size(), 1);

    const QByteArray encoded = QFile::encodeName(document);
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);
    // The change time moves by the kernel's coarse tick: let one pass since the stamp.
    QThread::msleep(20);
    content[kDocumentBytes / 2] = content[kDocumentBytes / 2] == 'x' ? 'y' : 'x';
    reception_kit::writeFile(document, content);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_GT(offsets().first, first.first);
    EXPECT_FALSE(QFileInfo::exists(document));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, KeptMailsByMode,
                         ::testing::Values(Mode::Text, Mode::Binary, Mode::Nevora),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(nameOf(info.param));
                         });

// Past the cap a failed mail is not kept (it is built afresh at its next step); the mails kept
// already stay.
TEST(KeptMailsCap, NoMoreThanTheCapIsKept) {
    KeptMails kept;
    const auto mailOf = [](const QByteArray& path, qint64 size) {
        OutgoingMail mail;
        mail.record.file = FolderEntry::named(path);
        mail.record.stamp.size = size;
        return KeptMails::Kept{mail, {}};
    };
    kept.keep(mailOf("/a", KeptMails::kMaxBytes / 2));
    kept.keep(mailOf("/b", KeptMails::kMaxBytes / 2));
    EXPECT_EQ(kept.size(), 2);
    kept.keep(mailOf("/c", 1));
    EXPECT_EQ(kept.size(), 2);
    // A file kept again takes its own place, not more.
    kept.keep(mailOf("/a", KeptMails::kMaxBytes / 2));
    EXPECT_EQ(kept.size(), 2);
}

}  // namespace
