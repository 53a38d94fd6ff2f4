// Where the emission folder may lie among the folders the program writes or keeps its files in.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "app/FolderPlaces.h"
#include "app/GatewaySettings.h"

namespace {

using Kind = FolderPlaces::Clash::Kind;

// googletest builds a new fixture for each test, so every test starts from its own temporary tree
// and its own settings. A test changes the settings first and then calls clash(), and no change
// leaks into the next test.
class FolderPlacesTest : public ::testing::Test {
protected:
    // The key folder is left out of the settings here although keys/Clefs is made on disk; a test
    // that needs it sets fKeyFolderPath itself.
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
    // The join is purely textual: filePath neither requires the folder to exist nor resolves
    // links, ".." or double slashes. The cases below rely on that to hand odd spellings through
    // unchanged.
    QString path(const QString& relative) const { return QDir(root.path()).filePath(relative); }
    QString documents() const { return path("home/Documents"); }
    // The settings are read anew at each call, so the result follows whatever the test assigned
    // last.
    std::optional<FolderPlaces::Clash> clash() const {
        return FolderPlaces::emissionClash(settings, documents());
    }

    // Its destructor removes the whole tree, so the paths held in settings are good only while the
    // fixture lives.
    QTemporaryDir root;
    GatewaySettings settings;
};

TEST_F(FolderPlacesTest, EachOverlapIsRefusedAndItsMessageNamesBothFolders) {
    QDir(root.path()).mkpath("share/Emission/Reception");
    QDir(root.path()).mkpath("share/Reception/Emission");
    QDir(root.path()).mkpath("home/Documents/ZoreviMV-Sent/Emission");
    QFile::link(path("share/Reception"), path("link-to-reception"));
    // The field other is compared as an exact string, so it fixes which spelling of the clashing
    // folder is reported as well as which folder. The field keys holds bytes because
    // fKeyFolderPath takes a path in the file system's encoding.
    struct Case {
        const char* what;
        QString emission;
        QString reception;
        QByteArray keys;
        Kind kind;
        QString other;
    };
    const QString reception = path("share/Reception");
    // Several rows overlap more than one folder and pin which one is reported: Documents as
    // emission also holds the archives, yet the expected answer is Same with Documents itself. The
    // key folder row with a trailing slash expects the path without it. Where the key folder lies
    // inside share, reception is moved to "other", since share/Reception would lie inside the
    // emission folder too.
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
        // All three fields are overwritten for each row, so nothing carries over from the row
        // before; the other folders keep the values from the constructor.
        settings.fTxFolderItems = c.emission;
        settings.fRxFolderItems = c.reception;
        settings.fKeyFolderPath = c.keys;
        const std::optional<FolderPlaces::Clash> found = clash();
        // This must be an ASSERT: the lines after it dereference the optional, which is undefined
        // when it is empty. A failure here ends the test, so later rows are not run.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->kind, c.kind);
        EXPECT_EQ(found->other.path, c.other);
        // The message has to quote the emission folder as the user spelled it, not its resolved
        // form. For the link row it must contain link-to-reception as well as share/Reception.
        EXPECT_TRUE(found->text().contains(c.emission)) << found->text().toStdString();
        EXPECT_TRUE(found->text().contains(c.other)) << found->text().toStdString();
    }
}

// The counterpart of the table above: lying inside Documents, the key folder or the program's
// folder is allowed, whereas being one of them, or lying inside the sent archive or the reception
// folder, is a clash.
TEST_F(FolderPlacesTest, FoldersApartOrBesideTheProgramsFilesAreAccepted) {
    QDir(root.path()).mkpath("home/Documents/Emission");
    QDir(root.path()).mkpath("keys/Emission");
    QDir(root.path()).mkpath("program/Emission");
    for (const QString& emission :
         {path("share/Emission"), path("home/Documents/Emission"), path("keys/Emission"),
          path("program/Emission"), path("not-made-yet/Emission")}) {
        SCOPED_TRACE(emission.toStdString());
        settings.fTxFolderItems = emission;
        // Without a key folder in the settings, keys/Emission would be accepted trivially; setting
        // it makes that row mean something.
        settings.fKeyFolderPath = QFile::encodeName(path("keys")) + '/';
        // The streamed message is evaluated only when the expectation fails, that is when a clash
        // exists, so dereferencing clash() there is sound.
        EXPECT_FALSE(clash().has_value()) << clash()->text().toStdString();
    }
    settings.fTxFolderItems.clear();
    EXPECT_FALSE(clash().has_value()) << "an unset folder feeds no road";
}

// Nothing named share/Later exists on disk, so neither inode numbers nor resolved links can help,
// and the answer has to come from the path text.
TEST_F(FolderPlacesTest, FoldersNotMadeYetAreComparedByTheirPaths) {
    settings.fRxFolderItems = path("share/Later/Reception");
    settings.fTxFolderItems = path("share/Later");
    ASSERT_TRUE(clash().has_value());
    EXPECT_EQ(clash()->kind, Kind::OtherInsideEmission);
    // Since x does not exist, the ".." can only be folded as text: share/Later/x/.. becomes
    // share/Later.
    EXPECT_TRUE(FolderPlaces::sameFolder(path("share/Later/x/.."), path("share/Later")));
    // Containment is strict: a folder is not inside itself, which keeps Same distinct from the two
    // inside kinds.
    EXPECT_FALSE(FolderPlaces::inside(path("share/Later"), path("share/Later")));
}

// The folder as stat sees it, for OwnFolders.
bool ownHoldsOrContains(const FolderPlaces::OwnFolders& own, const QString& folder) {
    struct stat info {};
    // A folder that cannot be read by stat gives false, the same answer as one that is not the
    // program's. The tests therefore assert that their folders were made, or an expected false
    // could pass for the wrong reason.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) return false;
    return own.holdsOrContains(folder, info.st_dev, info.st_ino);
}

// A correspondent's folder bind-mounted from a place inside the reception folder has only the
// emission folder above its mount point; the mount table tells where it really lies.
TEST_F(FolderPlacesTest, AFolderBindMountedFromInsideAWrittenPlaceIsTheProgramsOwn) {
    // The mount table lists resolved paths, so the root is made canonical first; if the temporary
    // folder were reached through a link, the prefixes would not match.
    const QString real = QDir(root.path()).canonicalPath();
    // Nothing is really mounted in this test. These are ordinary, separate directories, so a link
    // between an emission folder and a reception folder can only come from the table written
    // below.
    for (const char* name : {"share/Emission/Plain", "share/Emission/CAB1", "share/Emission/CAB 2",
                             "share/Emission/CAB3", "share/Emission/CAB4", "share/Reception/CAB1",
                             "share/Reception/CAB 2", "other/CAB3"})
        ASSERT_TRUE(QDir(real).mkpath(QString::fromUtf8(name)));
    const QByteArray r = QFile::encodeName(real);
    // A line of the table for a mount of source (a path in its file system) at point.
    const auto mount = [&r](const char* device, const char* source, const char* point) {
        // The fields are mount id, parent id, device, source path within the file system, and
        // mount point. With root R, the first call yields "40 22 8:1 R/share/Reception/CAB1
        // R/share/Emission/CAB1 rw - ext4 /dev/sda1 rw".
        return "40 22 " + QByteArray(device) + ' ' + r + source + ' ' + r + point +
               " rw - ext4 /dev/sda1 rw\n";
    };
    // The C++ text \\0402 puts \0402 in the table: the escape is the three octal digits 040, a
    // space, and the 2 after it is literal, giving "CAB 2". Device 8:1 is mounted whole at "/", so
    // its source paths equal ordinary paths; no line shows where 8:2 keeps its reception folder.
    const QByteArray table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n" +
        mount("8:1", "/share/Reception/CAB1", "/share/Emission/CAB1") +
        mount("8:1", "/share/Reception/CAB\\0402", "/share/Emission/CAB\\0402") +
        mount("8:1", "/other/CAB3", "/share/Emission/CAB3") +
        mount("8:2", "/share/Reception/CAB1", "/share/Emission/CAB4");
    const QString tablePath = path("mountinfo");
    QFile file(tablePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(table);
    // Closing flushes the table to disk, which must happen before OwnFolders opens it by path.
    file.close();
    const QList<FolderPlaces::Place> places = FolderPlaces::programPlaces(settings, documents());
    const FolderPlaces::OwnFolders own(places, tablePath);
    const struct {
        const char* folder;
        bool own;
    } cases[] = {
        {"share/Emission/Plain", false},  // an ordinary folder
        {"share/Emission/CAB1", true},    // shows the reception's CAB1
        {"share/Emission/CAB 2", true},   // the same, a space written \040 in the table
        {"share/Emission/CAB3", false},   // shows a folder apart from the program's
        {"share/Emission/CAB4", false},   // the same path, on another file system
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ownHoldsOrContains(own, real + u'/' + QString::fromUtf8(c.folder)), c.own);
    }
    // Same places and same folder as the CAB1 row, but no table: the answer turns from true to
    // false, which shows that the row's true came from the table.
    const FolderPlaces::OwnFolders unread(places, path("no-such-table"));
    EXPECT_FALSE(ownHoldsOrContains(unread, real + "/share/Emission/CAB1"))
        << "without a table, the folders above it are all there is";
}

// Two folders mounted from one server file system (reception server:/cab/import, emission
// server:/cab/export) share one device number and both show their root as "/": neither lies in
// the other. A folder bind-mounted from inside the reception's export still does.
TEST_F(FolderPlacesTest, TwoExportsOfOneServerFileSystemAreNotOneInsideTheOther) {
    const QString real = QDir(root.path()).canonicalPath();
    for (const char* name : {"share/Reception/CAB2", "share/Emission/CAB1", "share/Emission/CAB2"})
        ASSERT_TRUE(QDir(real).mkpath(QString::fromUtf8(name)));
    const QByteArray r = QFile::encodeName(real);
    // Mounts 41 and 42 agree on device 0:50 and root "/", and differ only in their source. By
    // device and path alone, CAB1 would seem to lie under the reception's root too. Mount 43 shows
    // /CAB2 of server:/cab/import, the reception's source, so it is share/Reception/CAB2.
    const QByteArray table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        // Any folder mount of the machine (a container's own files) lets mounts be traced.
        "30 22 8:1 /var/lib/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "41 22 0:50 / " +
        r +
        "/share/Reception rw - nfs4 server:/cab/import rw,vers=4.2\n"
        "42 22 0:50 / " +
        r +
        "/share/Emission rw - nfs4 server:/cab/export rw,vers=4.2\n"
        "43 42 0:50 /CAB2 " +
        r + "/share/Emission/CAB2 rw - nfs4 server:/cab/import rw\n";
    const QString tablePath = path("mountinfo");
    QFile file(tablePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(table);
    file.close();
    const FolderPlaces::OwnFolders own(FolderPlaces::programPlaces(settings, documents()),
                                       tablePath);
    EXPECT_FALSE(ownHoldsOrContains(own, real + "/share/Emission/CAB1")) << "a correspondent's";
    EXPECT_TRUE(ownHoldsOrContains(own, real + "/share/Emission/CAB2")) << "the reception's";
}

// The same, with real bind mounts, made in a mount namespace of a child process of its own so
// that nothing shows outside it.
TEST_F(FolderPlacesTest, ARealBindMountIsTracedToTheFolderItShows) {
    const QString real = QDir(root.path()).canonicalPath();
    for (const char* name :
         {"share/Emission/CAB1", "share/Emission/CAB3", "share/Reception/CAB1", "other/CAB3"})
        ASSERT_TRUE(QDir(real).mkpath(QString::fromUtf8(name)));
    const QList<FolderPlaces::Place> places = FolderPlaces::programPlaces(settings, documents());
    const auto bytes = [&real](const char* relative) {
        return QFile::encodeName(real + u'/' + QString::fromUtf8(relative));
    };
    const QByteArray from1 = bytes("share/Reception/CAB1"), to1 = bytes("share/Emission/CAB1");
    const QByteArray from3 = bytes("other/CAB3"), to3 = bytes("share/Emission/CAB3");
    // The child's real results use only bits 0 and 1, so they range from 0 to 3 and cannot be
    // confused with this value.
    constexpr int kNotPermitted = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: the child leaves the shared namespace first, then makes every mount
        // private so that its binds do not propagate back, and only then binds. The first failing
        // call stops the chain, and any failure is reported as a skip, not as a test failure.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(from1.constData(), to1.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(from3.constData(), to3.constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kNotPermitted);
        // Built after the mounts and inside the child, because only this namespace sees them. The
        // child then leaves by _exit, which runs no destructors, so its copy of root does not
        // delete the tree the parent still uses.
        const FolderPlaces::OwnFolders own(places);
        // Bit 0 of the exit code means CAB1 was missed, bit 1 that CAB3 was wrongly claimed: the
        // right answers give 0, false for both gives 1, true for both gives 2.
        const bool cab1 = ownHoldsOrContains(own, QFile::decodeName(to1));
        const bool cab3 = ownHoldsOrContains(own, QFile::decodeName(to3));
        ::_exit((cab1 ? 0 : 1) | (cab3 ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // This check must come before the bit tests: 77 has bit 0 set and would otherwise read as a
    // missed CAB1.
    if (WEXITSTATUS(status) == kNotPermitted) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0)
        << "the bind mount of the reception's CAB1 was not seen as the program's";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0)
        << "the bind mount of a folder apart was taken for the program's";
}

}  // namespace

namespace {

// A file system is known by what survives a remount: a disk by the UUID link that leads to its
// device, however the mount table names it (a node, a mapper link to it); a share by its server
// and export, whatever protocol version or trailing slash; the one that holds "/" is the system's.
TEST(MountIdentityTest, AFileSystemIsKnownByWhatSurvivesARemount) {
    // A plain folder plays the part of /dev, with empty files as device nodes, so the test needs
    // neither real disks nor privileges.
    QTemporaryDir dev;
    QDir(dev.path()).mkpath("disk/by-uuid");
    QDir(dev.path()).mkpath("mapper");
    QFile(dev.filePath("dm-3")).open(QIODevice::WriteOnly);
    QFile(dev.filePath("sdc1")).open(QIODevice::WriteOnly);
    // Link targets are relative to the folder holding the link, hence one ".." here and two under
    // disk/by-uuid. This link and the first UUID link both end at dm-3, so they match only once
    // both are resolved.
    ASSERT_TRUE(QFile::link("../dm-3", dev.filePath("mapper/vg-rx")));
    ASSERT_TRUE(QFile::link("../../dm-3", dev.filePath("disk/by-uuid/0b1c-77")));
    ASSERT_TRUE(QFile::link("../../sdc1", dev.filePath("disk/by-uuid/5e6f-b2")));
    const QByteArray d = QFile::encodeName(dev.path());
    const auto mounts = FolderPlaces::MountPlaces::parse(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 22 253:3 / /srv/lvm rw - xfs " + d + "/mapper/vg-rx rw\n"
        "31 22 8:33 / /media/usb rw - exfat " + d + "/sdc1 rw\n"
        "32 22 0:51 / /mnt/nfs rw - nfs4 srv:/rx/ rw\n"
        "33 22 0:52 / /mnt/smb rw - cifs //Serveur/Cabinet rw\n"
        "34 22 0:53 / /mnt/v3 rw - nfs [fd00::1]:/export rw\n");
    struct Row {
        const char* path;
        const char* id;
        bool system;
    };
    // The paths need only match the table. /srv/lvm/rx falls under /srv/lvm, whose vg-rx leads to
    // dm-3 and so to 0b1c-77. In share:srv:/rx the /rx is the export without its trailing slash,
    // not the folder asked about. The cifs name is lowered in case. /home/rx has no mount of its
    // own and falls to "/", whose device has no UUID link here, so the source names it.
    const Row rows[] = {
        {"/srv/lvm/rx", "uuid:0b1c-77", false},
        {"/media/usb", "uuid:5e6f-b2", false},
        {"/mnt/nfs/rx", "share:srv:/rx", false},
        {"/mnt/smb", "share://serveur/cabinet", false},
        {"/mnt/v3", "share:[fd00::1]:/export", false},
        {"/home/rx", "source:/dev/sda1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto identity = mounts.identityOf(QString::fromLatin1(row.path),
                                                dev.filePath("disk/by-uuid"));
        ASSERT_TRUE(identity.has_value());
        EXPECT_EQ(identity->id, QByteArray(row.id));
        EXPECT_EQ(identity->system, row.system);
    }
}

}  // namespace
