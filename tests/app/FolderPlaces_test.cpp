// Where the emission folder may lie among the folders the program writes or keeps its files in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "app/FolderPlaces.h"
#include "app/GatewaySettings.h"

namespace {

using Kind = FolderPlaces::Clash::Kind;

class FolderPlacesTest : public ::testing::Test {
protected:
    FolderPlacesTest() {
        for (const char* name :
             {"home/Documents/ZoreviMV-Sent", "home/Documents/ZoreviMV-DOZEDO-Env",
              "home/Documents/ZoreviMV-DOZEDO-Rec", "home/Documents/ZoreviMV-Temp",
              "home/Documents/ZoreviMV-ACK", "home/Documents/ZoreviMV-ACK-Wait", "program/Clefs",
              "keys/Clefs", "share/Reception", "share/Emission"})
            QDir(root.path()).mkpath(QString::fromLatin1(name));
        settings.fsentfolder = path("home/Documents/ZoreviMV-Sent");
        settings.fPepinTXFolder = path("home/Documents/ZoreviMV-DOZEDO-Env");
        settings.fPepinFolder = path("home/Documents/ZoreviMV-DOZEDO-Rec");
        settings.ftempfolder = path("home/Documents/ZoreviMV-Temp");
        settings.fAckfolder = path("home/Documents/ZoreviMV-ACK");
        settings.fWaitAckfolder = path("home/Documents/ZoreviMV-ACK-Wait");
        settings.fmorvellafolder = path("program");
        settings.fRxFolderItems = path("share/Reception");
        settings.fTxFolderItems = path("share/Emission");
    }
    QString path(const QString& relative) const { return QDir(root.path()).filePath(relative); }
    QString documents() const { return path("home/Documents"); }
    std::optional<FolderPlaces::Clash> clash() const {
        return FolderPlaces::emissionClash(settings, documents());
    }

    QTemporaryDir root;
    GatewaySettings settings;
};

TEST_F(FolderPlacesTest, EachOverlapIsRefusedAndItsMessageNamesBothFolders) {
    QDir(root.path()).mkpath("share/Emission/Reception");
    QDir(root.path()).mkpath("share/Reception/Emission");
    QDir(root.path()).mkpath("home/Documents/ZoreviMV-Sent/Emission");
    QFile::link(path("share/Reception"), path("link-to-reception"));
    struct Case {
        const char* what;
        QString emission;
        QString reception;
        QByteArray keys;
        Kind kind;
        QString other;
    };
    const QString reception = path("share/Reception");
    const Case cases[] = {
        {"emission = reception", reception, reception, {}, Kind::Same, reception},
        {"reception inside emission", path("share/Emission"), path("share/Emission/Reception"),
         {}, Kind::OtherInsideEmission, path("share/Emission/Reception")},
        {"emission inside reception", path("share/Reception/Emission"), reception, {},
         Kind::EmissionInsideOther, reception},
        {"Documents as emission", documents(), reception, {}, Kind::Same, documents()},
        {"the home above Documents", path("home"), reception, {}, Kind::OtherInsideEmission,
         documents()},
        {"the sent archive", path("home/Documents/ZoreviMV-Sent"), reception, {}, Kind::Same,
         path("home/Documents/ZoreviMV-Sent")},
        {"inside the sent archive", path("home/Documents/ZoreviMV-Sent/Emission"), reception, {},
         Kind::EmissionInsideOther, path("home/Documents/ZoreviMV-Sent")},
        {"an error folder", path("home/Documents/ZoreviMV-DOZEDO-Env"), reception, {},
         Kind::Same, path("home/Documents/ZoreviMV-DOZEDO-Env")},
        {"the program's folder", path("program"), reception, {}, Kind::Same, path("program")},
        {"the key folder", path("keys"), reception, QFile::encodeName(path("keys")) + '/',
         Kind::Same, path("keys")},
        {"the key folder's Clefs", path("keys/Clefs"), reception, QFile::encodeName(path("keys")),
         Kind::Same, path("keys/Clefs")},
        {"the key folder inside emission", path("share"), path("other"),
         QFile::encodeName(path("share/Emission")), Kind::OtherInsideEmission,
         path("share/Emission")},
        {"a link to the reception folder", path("link-to-reception"), reception, {}, Kind::Same,
         reception},
        {"a spelling with .. and //", path("share/Emission/..//Reception"), reception, {},
         Kind::Same, reception},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.fTxFolderItems = c.emission;
        settings.fRxFolderItems = c.reception;
        settings.fKeyFolderPath = c.keys;
        const std::optional<FolderPlaces::Clash> found = clash();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->kind, c.kind);
        EXPECT_EQ(found->other.path, c.other);
        EXPECT_TRUE(found->text().contains(c.emission)) << found->text().toStdString();
        EXPECT_TRUE(found->text().contains(c.other)) << found->text().toStdString();
    }
}

TEST_F(FolderPlacesTest, FoldersApartOrBesideTheProgramsFilesAreAccepted) {
    QDir(root.path()).mkpath("home/Documents/Emission");
    QDir(root.path()).mkpath("keys/Emission");
    QDir(root.path()).mkpath("program/Emission");
    for (const QString& emission :
         {path("share/Emission"), path("home/Documents/Emission"), path("keys/Emission"),
          path("program/Emission"), path("not-made-yet/Emission")}) {
        SCOPED_TRACE(emission.toStdString());
        settings.fTxFolderItems = emission;
        settings.fKeyFolderPath = QFile::encodeName(path("keys")) + '/';
        EXPECT_FALSE(clash().has_value()) << clash()->text().toStdString();
    }
    settings.fTxFolderItems.clear();
    EXPECT_FALSE(clash().has_value()) << "an unset folder feeds no road";
}

TEST_F(FolderPlacesTest, FoldersNotMadeYetAreComparedByTheirPaths) {
    settings.fRxFolderItems = path("share/Later/Reception");
    settings.fTxFolderItems = path("share/Later");
    ASSERT_TRUE(clash().has_value());
    EXPECT_EQ(clash()->kind, Kind::OtherInsideEmission);
    EXPECT_TRUE(FolderPlaces::sameFolder(path("share/Later/x/.."), path("share/Later")));
    EXPECT_FALSE(FolderPlaces::inside(path("share/Later"), path("share/Later")));
}

}  // namespace
