// Writes and moves that a crash or a refusing file system never leave half done.
#include "app/DurableFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "../support/CallFaults.h"
#include "../support/ImmutableFolder.h"
#include "../support/NamedPipe.h"
#include "../support/PlayedShare.h"

namespace {

// An unreadable path yields the marker "<missing>", so a comparison tells an absent file apart
// from an empty one, which yields no bytes.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// WriteOnly truncates what was there, and the bytes reach the disk file when `file` is destroyed
// on return. A failed ASSERT_TRUE leaves this helper but not the calling test, which goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden entries are listed too, so a staged name left behind makes a comparison with the expected
// list fail. Sorting by name gives the lists a fixed order.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

TEST(DurableFileTest, WriteKeepsOrReplacesAndLeavesNoHiddenFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.txt");
    QString why;
    // The length is given because the content holds a zero byte: five letters, the zero and the x
    // make 7. Built from the literal alone, the array would end at "first".
    ASSERT_TRUE(DurableFile::write(path, QByteArray("first\0x", 7), 0644,
                                   DurableFile::Existing::Keep, &why));
    EXPECT_FALSE(DurableFile::write(path, "second", 0644, DurableFile::Existing::Keep, &why));
    EXPECT_EQ(readFile(path), QByteArray("first\0x", 7));
    // The mode differs from the first write's 0644, so the stat below shows that a replacing write
    // sets its own mode rather than keeping the old file's.
    ASSERT_TRUE(DurableFile::write(path, "third", 0600, DurableFile::Existing::Replace, &why));
    EXPECT_EQ(readFile(path), "third");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), QStringList{"doc.txt"});

    // A folder that cannot take the file, or a folder in place of the file: a reason, nothing
    // left behind.
    for (const QString& bad : {dir.filePath("missing/doc.txt"), dir.path()}) {
        // Emptied on each round, or a reason left by an earlier refusal would satisfy the check
        // below.
        why.clear();
        EXPECT_FALSE(DurableFile::write(bad, "x", 0644, DurableFile::Existing::Replace, &why));
        EXPECT_FALSE(why.isEmpty()) << bad.toStdString();
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"doc.txt"});
}

// On a file system that has no flush for folders (a folder's fsync answers EINVAL or EBADF:
// CIFS before Linux 4.17, some Ceph volumes, 9p, a virtual machine's shared folder) every write,
// move and flush goes on, the notice told once; a folder flush that fails otherwise (EIO) still
// fails them.
TEST(DurableFileTest, AFileSystemWithoutFolderFlushesTakesEveryWriteAndMove) {
    // Each operation receives an empty folder of its own and prepares what it needs there, so the
    // rows do not depend on their order. It returns whether the calls under test succeeded, which
    // the loop compares with what the error should give.
    const struct {
        const char* name;
        std::function<bool(const QString& root, QString* why)> run;
    } operations[] = {
        {"write",
         [](const QString& root, QString* why) {
             return DurableFile::write(root + "/doc.txt", "document", 0600,
                                       DurableFile::Existing::Keep, why);
         }},
        {"write over",
         [](const QString& root, QString* why) {
             // The old file has to stand there first, so that Replace really goes over something.
             // The read back is part of the result: a write that reports success but leaves "old"
             // counts as failed.
             writeFile(root + "/doc.txt", "old");
             return DurableFile::write(root + "/doc.txt", "new", 0600,
                                       DurableFile::Existing::Replace, why) &&
                    readFile(root + "/doc.txt") == "new";
         }},
        {"move",
         [](const QString& root, QString* why) {
             writeFile(root + "/a.txt", "A");
             // The target lies in another folder, so the move changes the entries of two folders.
             QDir(root).mkdir("sent");
             return DurableFile::move(root + "/a.txt", root + "/sent/a.txt", why);
         }},
        {"remove",
         [](const QString& root, QString* why) {
             writeFile(root + "/gone.txt", "x");
             return DurableFile::removeFile(root + "/gone.txt", why);
         }},
        {"folder filled and published",
         [](const QString& root, QString* why) {
             QString hidden;
             // The order matters: the folder is filled under its hidden name, flushed as a tree,
             // and given its final name last, so the name "box" does not appear before its content
             // is complete.
             if (!DurableFile::makeHiddenFolder(root, "box", &hidden, why)) return false;
             QDir(hidden).mkdir("inner");
             writeFile(hidden + "/inner/part.txt", "part");
             return DurableFile::syncTree(hidden, why) &&
                    DurableFile::publish(hidden, root + "/box", DurableFile::Existing::Keep, why);
         }},
    };
    for (const int error : {EINVAL, EBADF, EIO}) {
        QStringList told;
        // The callback holds a reference to `told`, which lives for one round; it is replaced by
        // an empty one before the round ends.
        DurableFile::setFoldersNotFlushedNotice([&](const QString& folder) { told << folder; });
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + ", " + std::to_string(error));
            QTemporaryDir dir;
            // Links in the temporary path are resolved once, so the faults and the operations are
            // given the same spelling of the folder.
            const QString root = QFileInfo(dir.path()).canonicalFilePath();
            // The faults start after the folder is made and stop before the checks and the
            // folder's own cleanup, so they touch little besides the operation.
            CallFaults::FailFolderFlushesUnder(root.toStdString(), error);
            QString why;
            const bool done = operation.run(root, &why);
            CallFaults::Stop();
            EXPECT_EQ(done, error != EIO) << why.toStdString();
        }
        DurableFile::setFoldersNotFlushedNotice({});
        // Five operations in five different folders give one notice, not five. The EBADF round
        // expects one again after the EINVAL round, so setting a notice must make it due anew.
        // With EIO the operations fail and nothing is told.
        EXPECT_EQ(told.size(), error == EIO ? 0 : 1) << error;
    }
}

TEST(DurableFileTest, HiddenFileIsPublishedUnderItsNameOnly) {
    QTemporaryDir dir;
    QString hidden;
    QString why;
    ASSERT_TRUE(DurableFile::writeHidden(dir.path(), "doc.txt", "body", 0644, &hidden, &why));
    const QString name = QFileInfo(hidden).fileName();
    EXPECT_TRUE(name.startsWith(".doc.txt.") && name.endsWith(".tmp")) << name.toStdString();
    // The final name is taken after the hidden file was staged, so the refusal has to come from
    // publish itself and not from a check made while staging.
    writeFile(dir.filePath("doc.txt"), "taken");
    EXPECT_FALSE(
        DurableFile::publish(hidden, dir.filePath("doc.txt"), DurableFile::Existing::Keep, &why));
    // A refused publish keeps the staged file whole, which is what lets the same hidden file be
    // published under another name next.
    EXPECT_EQ(readFile(hidden), "body");
    ASSERT_TRUE(
        DurableFile::publish(hidden, dir.filePath("other.txt"), DurableFile::Existing::Keep, &why));
    // The listing includes hidden names, so it also shows that publishing moved the staged file
    // instead of copying it.
    EXPECT_EQ(entries(dir.path()), (QStringList{"doc.txt", "other.txt"}));
}

TEST(DurableFileTest, LongestNamesAndWholeFoldersAreStagedHiddenThenPublished) {
    QTemporaryDir dir;
    // 255 bytes, the most a name may hold: its hidden form is shortened, never refused.
    const QString longest = QString(100, QChar(u'\u00e9')) + QString(55, QChar('x'));
    // In UTF-8 each é takes two bytes: 100 × 2 + 55 = 255 bytes for 155 characters. A leading dot
    // and ".tmp" alone would already make 260, so the staged name cannot carry the whole final
    // name.
    ASSERT_EQ(QFile::encodeName(longest).size(), 255);
    QString why;
    ASSERT_TRUE(
        DurableFile::write(dir.filePath(longest), "long", 0644, DurableFile::Existing::Keep, &why))
        << why.toStdString();
    EXPECT_EQ(readFile(dir.filePath(longest)), "long");

    QString copy;
    // The second path is the final name the copy is meant for; the path actually written comes
    // back in `copy`. It is not published here and goes with the temporary folder.
    ASSERT_TRUE(DurableFile::copyHidden(dir.filePath(longest), dir.filePath("copie"), &copy, &why));
    EXPECT_TRUE(DurableFile::isHiddenName(QFileInfo(copy).fileName()));
    EXPECT_EQ(readFile(copy), "long");

    QString folder;
    ASSERT_TRUE(DurableFile::makeHiddenFolder(dir.path(), "f0", &folder, &why));
    const QString name = QFileInfo(folder).fileName();
    EXPECT_TRUE(name.startsWith(".f0.") && DurableFile::isHiddenName(name)) << name.toStdString();
    // A file one level down shows that publishing carries the whole tree, not just the top folder.
    QDir(folder).mkdir("sub");
    writeFile(folder + "/sub/a.txt", "A");
    ASSERT_TRUE(DurableFile::syncTree(folder, &why)) << why.toStdString();
    ASSERT_TRUE(
        DurableFile::publish(folder, dir.filePath("f0"), DurableFile::Existing::Keep, &why));
    EXPECT_EQ(readFile(dir.filePath("f0/sub/a.txt")), "A");
    EXPECT_FALSE(DurableFile::isHiddenName("f0"));
    // A leading dot and ".tmp" are not enough: the part that staging puts between the final name
    // and the suffix is absent, so a file that merely has such a name is not taken for a staged
    // one.
    EXPECT_FALSE(DurableFile::isHiddenName(".f0.tmp"));
}

// A mark tells whose staged name it is: written, copied or made as a folder, the longest name
// too, the hidden name carries it and still stands for its final name; an unmarked one carries
// none, and neither is read as the other.
TEST(DurableFileTest, AMarkedHiddenNameTellsItsMarkAndItsFinalName) {
    QTemporaryDir dir;
    const QString mark = QStringLiteral("0a1b2c3d4e");
    const QString longest = QString(100, QChar(u'\u00e9')) + QString(55, QChar('x'));
    writeFile(dir.filePath("source"), "bytes");
    QString why;
    QString written;
    QString copied;
    QString folder;
    QString unmarked;
    ASSERT_TRUE(DurableFile::writeHidden(dir.path(), "r.txt", "a", 0644, &written, &why, mark));
    // The final name already fills 255 bytes, so with the mark added the hidden form must drop
    // part of it. This is the row where `cut` is true.
    ASSERT_TRUE(DurableFile::copyHidden(dir.filePath("source"), dir.filePath(longest), &copied,
                                        &why, mark));
    // The final name contains a dot of its own, so reading it back must not stop at the first dot.
    ASSERT_TRUE(DurableFile::makeHiddenFolder(dir.path(), "x.f0", &folder, &why, mark));
    // The same final name as the marked file in the same folder: both staged files have to exist
    // side by side.
    ASSERT_TRUE(DurableFile::writeHidden(dir.path(), "r.txt", "a", 0644, &unmarked, &why));
    // `cut` says that the hidden name holds just the beginning of the final name. `finalName` then
    // stays empty, since the exact place of the cut is not checked.
    struct Row {
        QString hidden;
        QString mark;
        QString finalName;
        bool cut;
    };
    const Row rows[] = {
        {written, mark, "r.txt", false},
        {copied, mark, {}, true},
        {folder, mark, "x.f0", false},
        {unmarked, {}, "r.txt", false},
    };
    for (const Row& row : rows) {
        const QString name = QFileInfo(row.hidden).fileName();
        EXPECT_LE(QFile::encodeName(name).size(), 255) << name.toStdString();
        EXPECT_TRUE(DurableFile::isHiddenName(name)) << name.toStdString();
        // Null and empty strings compare equal in Qt, so the unmarked row accepts either as "no
        // mark".
        EXPECT_EQ(DurableFile::markOf(name), row.mark) << name.toStdString();
        bool cut = false;
        const QString stem = DurableFile::finalNameOf(name, &cut);
        EXPECT_EQ(cut, row.cut) << name.toStdString();
        if (row.cut) {
            // A cut stem can be checked only as a prefix of the final name; where it ends is left
            // open.
            EXPECT_TRUE(longest.startsWith(stem)) << name.toStdString();
        } else {
            EXPECT_EQ(stem, row.finalName) << name.toStdString();
        }
    }
    // A final name that merely looks marked is an unmarked hidden name's stem.
    EXPECT_EQ(DurableFile::finalNameOf(".r.0a1b2c3d4e-.Ab12Cd.tmp"), "r.0a1b2c3d4e-");
    // Between the leading dot and ".Ab12Cd.tmp" stands "r.0a1b2c3d4e-". Its end resembles a mark,
    // yet it belongs to the final name, so the mark is empty.
    EXPECT_EQ(DurableFile::markOf(".r.0a1b2c3d4e-.Ab12Cd.tmp"), QString());
}

TEST(DurableFileTest, MoveNeverOverwritesAndCrossesFileSystems) {
    QTemporaryDir dir;
    writeFile(dir.filePath("a"), "A");
    writeFile(dir.filePath("b"), "B");
    QString why;
    EXPECT_FALSE(DurableFile::move(dir.filePath("a"), dir.filePath("b"), &why));
    EXPECT_EQ(readFile(dir.filePath("a")), "A");
    EXPECT_EQ(readFile(dir.filePath("b")), "B");
    ASSERT_TRUE(DurableFile::move(dir.filePath("a"), dir.filePath("c"), &why));
    EXPECT_EQ(entries(dir.path()), (QStringList{"b", "c"}));

    // /dev/shm is another file system than the temporary folder: the copy path.
    QTemporaryDir other(QStringLiteral("/dev/shm/durable-XXXXXX"));
    // The checks within one file system have already run at this point; a machine without a usable
    // /dev/shm skips just the crossing.
    if (!other.isValid()) GTEST_SKIP() << "no second file system";
    // 3 << 20 is 3,145,728 bytes, far more than the few bytes the other tests write, so the copy
    // is compared over a long content.
    const QByteArray big(3 << 20, 'z');
    writeFile(dir.filePath("big"), big);
    ASSERT_TRUE(DurableFile::move(dir.filePath("big"), other.filePath("big"), &why))
        << why.toStdString();
    EXPECT_EQ(readFile(other.filePath("big")), big);
    // Hidden names are listed, so this also shows that no staged copy stays in the target folder.
    EXPECT_EQ(entries(other.path()), QStringList{"big"});
    EXPECT_EQ(entries(dir.path()), (QStringList{"b", "c"}));
}

TEST(DurableFileTest, MoveWhoseSourceCannotBeRemovedFailsAndKeepsOneCopy) {
    QTemporaryDir dir;
    QTemporaryDir other(QStringLiteral("/dev/shm/durable-XXXXXX"));
    if (!other.isValid()) GTEST_SKIP() << "no second file system";
    writeFile(dir.filePath("sent.txt"), "document");
    // The file is written before the folder is locked, since an immutable folder takes no new
    // entry. Declared after `dir`, the lock is destroyed before `dir` cleans up.
    const ImmutableFolder locked(dir.path());
    if (!locked.set()) GTEST_SKIP() << "chattr +i not available here";
    QString why;
    EXPECT_FALSE(DurableFile::move(dir.filePath("sent.txt"), other.filePath("sent.txt"), &why));
    // The reason names the step, so a move that failed earlier, while copying, would not pass for
    // the case meant here.
    EXPECT_TRUE(why.contains("remove source")) << why.toStdString();
    EXPECT_EQ(readFile(dir.filePath("sent.txt")), "document");
    // The copy was already possible on the other file system, so a failed removal of the source
    // must take that copy away again, hidden or published.
    EXPECT_TRUE(entries(other.path()).isEmpty());
}

// Where the file system has no rename that refuses to replace (network shares), the move links
// and unlinks: a name that cannot be unlinked fails the move and leaves the file in one place.
TEST(DurableFileTest, LinkThenUnlinkNeverLeavesTheFileInBothPlaces) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("share");
    QDir(dir.path()).mkdir("sent");
    writeFile(dir.filePath("share/doc.txt"), "document");
    writeFile(dir.filePath("sent/taken.txt"), "older");
    QString why;
    // linkThenUnlink takes paths as encoded bytes, not as QString, so the relative names are
    // joined and encoded here.
    const auto native = [&dir](const char* relative) {
        return QFile::encodeName(dir.filePath(relative));
    };
    // link() fails when the new name exists, which is what makes this pair of steps refuse to
    // replace.
    EXPECT_FALSE(
        DurableFile::linkThenUnlink(native("share/doc.txt"), native("sent/taken.txt"), &why));
    EXPECT_EQ(readFile(dir.filePath("sent/taken.txt")), "older");

    {
        // Just the source folder is locked: a link into "sent" can still be made, but the old name
        // cannot be unlinked. The inner scope unlocks the folder before the last move.
        const ImmutableFolder locked(dir.filePath("share"));
        if (!locked.set()) GTEST_SKIP() << "chattr +i not available here";
        EXPECT_FALSE(
            DurableFile::linkThenUnlink(native("share/doc.txt"), native("sent/doc.txt"), &why));
        EXPECT_TRUE(why.contains("remove source")) << why.toStdString();
        // The link made in the first step has to be taken back once the second fails, or the
        // document would stand in both folders.
        EXPECT_EQ(entries(dir.filePath("sent")), QStringList{"taken.txt"});
        EXPECT_EQ(readFile(dir.filePath("share/doc.txt")), "document");
    }
    // The same move now succeeds, which also shows that the failed try left nothing on the target
    // name.
    ASSERT_TRUE(DurableFile::linkThenUnlink(native("share/doc.txt"), native("sent/doc.txt"), &why));
    EXPECT_EQ(entries(dir.filePath("share")), QStringList{});
    EXPECT_EQ(readFile(dir.filePath("sent/doc.txt")), "document");
}

// A share without a rename that refuses to replace (NFS answers EINVAL) still publishes files
// and folders, and never over a name that is taken, whatever stands there.
TEST(DurableFileTest, ShareWithoutNoReplacePublishesFoldersAndFilesWithoutReplacing) {
    const PlayedShare share(PlayedShare::Kind::WithoutNoReplace);
    QTemporaryDir dir;
    // The lambda returns a value, so it uses EXPECT: a fatal ASSERT can only stand in a function
    // returning void.
    const auto stageFolder = [&dir](const char* name) {
        QString hidden;
        QString why;
        EXPECT_TRUE(DurableFile::makeHiddenFolder(dir.path(), name, &hidden, &why));
        writeFile(hidden + "/doc.pdf", "unpacked");
        return hidden;
    };
    QString why;
    const QString free = stageFolder("S.f0");
    ASSERT_TRUE(DurableFile::publish(free, dir.filePath("S.f0"), DurableFile::Existing::Keep, &why))
        << why.toStdString();
    EXPECT_EQ(readFile(dir.filePath("S.f0/doc.pdf")), "unpacked");

    QDir(dir.path()).mkdir("empty");
    QDir(dir.path()).mkdir("full");
    writeFile(dir.filePath("full/mine.txt"), "mine");
    writeFile(dir.filePath("file"), "file");
    // "empty" is the delicate case: a plain rename() puts a folder over an empty folder without an
    // error, so a fallback built on it alone would replace it. The others are a filled folder, a
    // file, and the folder published above.
    for (const char* taken : {"empty", "full", "file", "S.f0"}) {
        const QString hidden = stageFolder(taken);
        EXPECT_FALSE(
            DurableFile::publish(hidden, dir.filePath(taken), DurableFile::Existing::Keep, &why))
            << taken;
        EXPECT_EQ(readFile(hidden + "/doc.pdf"), "unpacked") << taken;
        // The refused item is removed here so that the final listing holds published names and
        // nothing staged.
        EXPECT_TRUE(DurableFile::removeTree(hidden));
    }
    EXPECT_TRUE(entries(dir.filePath("empty")).isEmpty());
    EXPECT_EQ(entries(dir.filePath("full")), QStringList{"mine.txt"});
    EXPECT_EQ(readFile(dir.filePath("file")), "file");
    EXPECT_EQ(entries(dir.filePath("S.f0")), QStringList{"doc.pdf"});

    ASSERT_TRUE(
        DurableFile::write(dir.filePath("a.txt"), "A", 0644, DurableFile::Existing::Keep, &why));
    EXPECT_FALSE(
        DurableFile::write(dir.filePath("a.txt"), "B", 0644, DurableFile::Existing::Keep, &why));
    EXPECT_EQ(readFile(dir.filePath("a.txt")), "A");
    // The sort is case-sensitive, which puts "S.f0" before the lower-case names.
    EXPECT_EQ(entries(dir.path()), (QStringList{"S.f0", "a.txt", "empty", "file", "full"}));
}

// A stop between the two steps that stand for the missing rename (the file's name reserved or the
// empty folder made, the file or the folder still hidden) is finished by the next publish of the
// same item, and nothing else is taken for it: another item bound for the name finds it taken.
TEST(DurableFileTest, AShareItemStoppedBetweenItsTwoStepsIsFinishedByTheNextPublish) {
    // The same scenario runs for a file and for a folder, because the first of the two steps
    // differs: a reservation for a file, an empty folder for a folder.
    struct Row {
        const char* name;
        bool folder;
    };
    for (const Row row : {Row{"file", false}, Row{"folder", true}}) {
        PlayedShare share(PlayedShare::Kind::WithoutNoReplace);
        QTemporaryDir dir;
        // Stages an item bound for the name "S", with the content in the file itself or in doc.pdf
        // inside the folder. Different contents tell later whose item was published.
        const auto stage = [&dir, &row](const QByteArray& content) {
            QString hidden;
            QString why;
            if (!row.folder) {
                EXPECT_TRUE(
                    DurableFile::writeHidden(dir.path(), "S", content, 0644, &hidden, &why));
                return hidden;
            }
            EXPECT_TRUE(DurableFile::makeHiddenFolder(dir.path(), "S", &hidden, &why));
            writeFile(hidden + "/doc.pdf", content);
            return hidden;
        };
        const auto content = [&row](const QString& path) {
            return readFile(row.folder ? path + "/doc.pdf" : path);
        };
        const QString target = dir.filePath("S");
        const QString mine = stage("mine");
        QString why;
        // Armed after staging, so the stop falls inside the next publish. The exception stands for
        // the end of the process: it leaves the disk as it was between the two steps.
        share.stopBetweenSteps();
        EXPECT_THROW(DurableFile::publish(mine, target, DurableFile::Existing::Keep, &why),
                     PlayedShare::Stop)
            << row.name;
        ASSERT_TRUE(QFileInfo::exists(mine)) << row.name;
        // For a file, the reservation is checked against the hidden path it was made for. That
        // link to one staged item is what lets the next publish tell its owner from another.
        ASSERT_TRUE(row.folder ? QFileInfo::exists(target)
                               : DurableFile::isReservation(target, mine))
            << row.name;

        // A second item with the same final name, staged after the stop. It must be refused
        // although the target holds no content yet, and must keep its own.
        const QString other = stage("other");
        EXPECT_FALSE(DurableFile::publish(other, target, DurableFile::Existing::Keep, &why))
            << row.name;
        EXPECT_EQ(content(other), "other") << row.name;
        EXPECT_TRUE(DurableFile::removeTree(other));

        // Published again from the same hidden path, the first item completes the interrupted work
        // instead of finding its name taken by itself.
        EXPECT_TRUE(DurableFile::publish(mine, target, DurableFile::Existing::Keep, &why))
            << row.name << ": " << why.toStdString();
        EXPECT_EQ(content(target), "mine") << row.name;
        // One entry remains, so neither the hidden item nor a separate trace of the reservation
        // outlives the finished publish.
        EXPECT_EQ(entries(dir.path()), QStringList{"S"}) << row.name;
    }
}

// A FIFO is no file to copy: refused at once, never waited on, and nothing is left behind.
TEST(DurableFileTest, CopyHiddenRefusesAFifoWithoutWaitingForAWriter) {
    QTemporaryDir dir;
    // The copy goes to a folder of its own, so the listing at the end shows what the refused copy
    // left and not the pipe.
    QDir().mkdir(dir.filePath("to"));
    const NamedPipe pipe(QFile::encodeName(dir.filePath("pipe")));
    ASSERT_TRUE(pipe.made());
    // Starts as true, so that the false expected below has to come from the call.
    bool copied = true;
    QString hidden;
    QString why;
    // An ordinary open of a FIFO for reading blocks until a writer opens it, and none does here; a
    // copy that opened it that way would hang.
    EXPECT_TRUE(pipe.returnsAtOnce([&] {
        copied = DurableFile::copyHidden(pipe.path(), dir.filePath("to/copie"), &hidden, &why);
    }));
    EXPECT_FALSE(copied);
    EXPECT_TRUE(why.contains(QStringLiteral("not a regular file"))) << why.toStdString();
    EXPECT_TRUE(entries(dir.filePath("to")).isEmpty())
        << entries(dir.filePath("to")).join(' ').toStdString();
}

// A file system holds names in any character set; a tree is removed by its bytes, links are removed
// and never followed, and what cannot be removed is told.
TEST(DurableFileTest, RemoveTreeTakesEveryNameWhateverItsBytesAndTellsWhatStays) {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath("keep.txt"), "kept");
    const QByteArray tree = QFile::encodeName(dir.filePath("tree"));
    // Raw system calls make these entries, because a lone \xE9 byte is not valid UTF-8 and would
    // not survive the way through QString.
    ASSERT_EQ(::mkdir(tree.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/r\xE9sultats").constData(), 0700), 0);
    // The last literal is split after \xC9 because a hex escape takes in all the hex digits that
    // follow, and the C of "CHO" is one.
    for (const QByteArray& name : {QByteArray("/r\xE9sultat.pdf"), QByteArray("/.cach\xE9"),
                                   QByteArray("/r\xE9sultats/\xC9"
                                              "CHO \x80.txt")}) {
        std::FILE* file = std::fopen((tree + name).constData(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    // The link leads to a folder that holds a file: a removal that went through it would delete
    // keep.txt, which is read back below.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        (tree + "/lien\xE9").constData()),
              0);

    EXPECT_TRUE(DurableFile::removeTree(QFile::decodeName(tree)));
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
    EXPECT_EQ(readFile(elsewhere.filePath("keep.txt")), "kept") << "a link is never followed";
    EXPECT_TRUE(DurableFile::removeTree(dir.filePath("absent"))) << "nothing there to remove";

    // A folder whose entries cannot go: false, and everything else is gone.
    QDir(dir.path()).mkpath("stuck/locked");
    writeFile(dir.filePath("stuck/locked/doc.txt"), "d");
    writeFile(dir.filePath("stuck/other.txt"), "o");
    {
        // The locked folder cannot lose its document, and so cannot be removed itself, nor can
        // "stuck" above it. Its sibling other.txt must still go, so a failure does not end the
        // removal.
        const ImmutableFolder locked(dir.filePath("stuck/locked"));
        if (!locked.set()) GTEST_SKIP() << "chattr +i not available here";
        EXPECT_FALSE(DurableFile::removeTree(dir.filePath("stuck")));
        EXPECT_EQ(entries(dir.filePath("stuck")), QStringList{"locked"});
    }
    // With the lock gone, a second call finishes what the first had to leave.
    EXPECT_TRUE(DurableFile::removeTree(dir.filePath("stuck")));
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

}  // namespace
