// A file rewritten while its mail is in flight was never mailed as it now stands: the archive
// leaves it in the emission folder, and the next batch mails it. An ordinary document, a Nevora
// document and a Nevora description alike; rewritten in place, corrected in place with its size
// and time kept (a writer that stamps the exam date, touch -r, cp -p), or replaced by another
// file. A file whose metadata alone was touched in flight (a chmod, an extended attribute, a
// hard link) holds the bytes the mail carried: it is archived, and never mailed again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QThread>
#include <functional>
#include <tuple>

#include "../support/MailPeers.h"
#include "../support/MetadataTouch.h"
#include "../support/NevoraFixture.h"
#include "app/FolderLock.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;
namespace nf = NevoraFixture;

namespace {

enum class Changed { OrdinaryDocument, NevoraDocument, NevoraDescription };
enum class How { InPlace, InPlaceTimeSetBack, Replaced };

const QByteArray kLeft =
    "ATTENTION\tFichier modifié pendant l'envoi, laissé pour le prochain envoi\t";

class InFlightFixture : public ::testing::Test {
protected:
    InFlightFixture() {
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
        reception_kit::writeFile(home.path("Documents/RoutesNevora.txt"), nf::routes());
    }

    App& app() { return home.app(); }
    bool settled() {
        return !OutgoingPipeline::stateOf(home.window().emissionPipeline()).mailInFlight();
    }

    static nf::Description description(const QByteArray& titre, const QByteArray& document) {
        nf::Description d;
        d.titre = titre;
        d.recipients = {{nf::kAlice}};
        d.documents = {{"R1", "txt", "cr.txt", document}};
        return d;
    }

    // Writes content to path as an editor does: over the file's own bytes (then, for
    // InPlaceTimeSetBack, with its times set back to what they were), or into a new file renamed
    // over it.
    static void rewrite(const QString& path, const QByteArray& content, How how) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat before {};
        ASSERT_EQ(::stat(encoded.constData(), &before), 0);
        if (how == How::InPlaceTimeSetBack) {
            ASSERT_EQ(content.size(), before.st_size);
            // The change time moves by the kernel's coarse tick: let one pass since the stamp.
            QThread::msleep(20);
        }
        if (how != How::Replaced) reception_kit::writeFile(path, content);
        if (how == How::InPlaceTimeSetBack) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
        }
        if (how != How::Replaced) return;
        const QString fresh = path + ".new";
        reception_kit::writeFile(fresh, content);
        ASSERT_EQ(
            ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    }

    // A batch whose first mail sees work() done while it is in flight.
    void runBatchChangingInFlight(const std::function<void()>& work) {
        app().LancerEmission();
        ASSERT_TRUE(whenHandedOver(home, work));
        for (int ticks = 0; ticks < 50; ++ticks) {
            ASSERT_TRUE(waitFor([this] { return settled(); }));
            if (!app().status().sendInProgress()) return;
            app().TimerSendNextOne_Action();
        }
        FAIL() << "the batch never ended";
    }

    // Every file under the folder, by its path within it; the lock the gateway holds while it
    // runs is none of them.
    static QStringList files(const QString& folder) {
        QStringList found;
        for (const QString& name : entries(folder)) {
            if (name == QLatin1String(FolderLock::kEmissionLockName)) continue;
            const QString path = QDir(folder).filePath(name);
            if (!QFileInfo(path).isDir()) {
                found << name;
                continue;
            }
            for (const QString& inner : files(path)) found << name + '/' + inner;
        }
        return found;
    }

    Home home;
    FakeSmtp smtp;
};

class FilesChangedInFlightTest : public InFlightFixture,
                                 public ::testing::WithParamInterface<std::tuple<Changed, How>> {};

// The mail went, and says so; the file it carried is no longer there as it went, so it stays,
// said once, and goes with the next batch, with everything it needs.
TEST_P(FilesChangedInFlightTest, AFileRewrittenInFlightStaysAndGoesWithTheNextBatch) {
    const auto [changed, how] = GetParam();
    QString path;
    QByteArray changedName;
    // Corrected with its time set back, a file keeps its size too.
    const bool sameSize = how == How::InPlaceTimeSetBack;
    // Windows text, as the setting says.
    const QByteArray corrected = sameSize ? "version 2\r\n"
                                          : "version corrig\xE9"
                                            "e\r\n";
    const QByteArray correctedTitle = sameSize ? "BILAN" : "Bilan corrigé";
    if (changed == Changed::OrdinaryDocument) {
        app().settings().fFxNevora = false;
        path = home.drop("CAB1", "doc.txt", "version 1\r\n");
        changedName = "doc.txt";
    } else {
        app().settings().fFxNevora = true;
        const QString xml = nf::drop(home.emission(), "a.xml",
                                     description("Bilan", "version 1\r\n"), home.clock().now());
        path = changed == Changed::NevoraDocument ? home.emission() + "/R1.txt" : xml;
        changedName = changed == Changed::NevoraDocument ? "R1.txt" : "a.xml";
    }
    const QByteArray newContent = changed == Changed::NevoraDescription
                                      ? description(correctedTitle, "version 1\r\n").xml()
                                      : corrected;
    runBatchChangingInFlight([&] { rewrite(path, newContent, how); });

    const QStringList leftInEmission = files(home.emission());
    const QStringList inSent = files(home.sent());
    RecordProperty("emission", leftInEmission.join(u',').toStdString());
    RecordProperty("sent", inSent.join(u',').toStdString());
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_TRUE(inSent.isEmpty()) << inSent.join(u' ').toStdString();
    const QStringList expected = changed == Changed::OrdinaryDocument
                                     ? QStringList{"CAB1/doc.txt"}
                                     : QStringList{"R1.txt", "a.xml"};
    EXPECT_EQ(leftInEmission, expected);
    EXPECT_EQ(readFile(path), newContent);
    const QList<QByteArray> log = home.logMessages();
    EXPECT_EQ(log.count(kLeft + changedName), 1) << log.join('\n').constData();

    // Old enough again for the next batch, which mails the file as it now stands.
    home.clock().advanceSeconds(400);
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 2);
    const QByteArray text = home.decrypt(smtp.messages().last().plainTextBodyDecoded());
    if (changed == Changed::NevoraDescription)
        EXPECT_EQ(smtp.messages().last().subject(), QString::fromUtf8(correctedTitle));
    else
        EXPECT_TRUE(text.contains(corrected.chopped(2))) << text.constData();
    EXPECT_TRUE(files(home.emission()).isEmpty());
    EXPECT_EQ(files(home.sent()).size(), changed == Changed::OrdinaryDocument ? 1 : 2);
    EXPECT_EQ(home.logMessages().count(kLeft + changedName), 1);
}

std::string fileName(Changed changed) {
    return changed == Changed::OrdinaryDocument ? "OrdinaryDocument"
           : changed == Changed::NevoraDocument ? "NevoraDocument"
                                                : "NevoraDescription";
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Changed, How>>& info) {
    const std::string file = fileName(std::get<0>(info.param));
    const How how = std::get<1>(info.param);
    return file + (how == How::InPlace              ? "InPlace"
                   : how == How::InPlaceTimeSetBack ? "InPlaceTimeSetBack"
                                                    : "Replaced");
}

INSTANTIATE_TEST_SUITE_P(EveryCarriedFile, FilesChangedInFlightTest,
                         ::testing::Combine(::testing::Values(Changed::OrdinaryDocument,
                                                              Changed::NevoraDocument,
                                                              Changed::NevoraDescription),
                                            ::testing::Values(How::InPlace, How::InPlaceTimeSetBack,
                                                              How::Replaced)),
                         caseName);

using MetadataTouch::Touch;

class MetadataTouchedInFlightTest
    : public InFlightFixture,
      public ::testing::WithParamInterface<std::tuple<Changed, Touch>> {};

TEST_P(MetadataTouchedInFlightTest, AFileWhoseMetadataAloneChangedInFlightIsArchivedAndMailedOnce) {
    const auto [changed, touch] = GetParam();
    QString path;
    if (changed == Changed::OrdinaryDocument) {
        app().settings().fFxNevora = false;
        path = home.drop("CAB1", "doc.txt", "version 1\r\n");
    } else {
        app().settings().fFxNevora = true;
        const QString xml = nf::drop(home.emission(), "a.xml",
                                     description("Bilan", "version 1\r\n"), home.clock().now());
        path = changed == Changed::NevoraDocument ? home.emission() + "/R1.txt" : xml;
    }
    bool touched = false;
    runBatchChangingInFlight([&] { touched = MetadataTouch::touch(path, touch); });
    if (!touched) GTEST_SKIP() << "the file system refuses " << MetadataTouch::nameOf(touch);
    const qint32 offset = home.keyOffset("LABO");

    // Two batches later, as a nightly pass would come and go.
    for (int batch = 0; batch < 2; ++batch) {
        home.clock().advanceSeconds(400);
        runBatch(home);
    }
    RecordProperty("mails", int(smtp.messages().size()));
    RecordProperty("offset_after_first_batch", offset);
    RecordProperty("offset_after_three_batches", home.keyOffset("LABO"));
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_EQ(home.keyOffset("LABO"), offset);
    EXPECT_TRUE(files(home.emission()).isEmpty()) << files(home.emission()).join(u' ').toStdString();
    EXPECT_EQ(files(home.sent()).size(), changed == Changed::OrdinaryDocument ? 1 : 2);
    EXPECT_FALSE(home.logged(kLeft));
}

INSTANTIATE_TEST_SUITE_P(EveryCarriedFile, MetadataTouchedInFlightTest,
                         ::testing::Combine(::testing::Values(Changed::OrdinaryDocument,
                                                              Changed::NevoraDocument,
                                                              Changed::NevoraDescription),
                                            ::testing::Values(Touch::Chmod, Touch::Xattr,
                                                              Touch::Link)),
                         [](const ::testing::TestParamInfo<std::tuple<Changed, Touch>>& info) {
                             return fileName(std::get<0>(info.param)) +
                                    MetadataTouch::nameOf(std::get<1>(info.param));
                         });

}  // namespace
