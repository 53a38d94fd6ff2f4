#include "nevora/ListedDocuments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QThread>
#include <optional>

#include "../support/NamedPipe.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0, 0));

void write(const Folder& root, const QString& name, const QByteArray& content, qint64 age) {
    QFile file(root.write(name, content));
    file.open(QIODevice::ReadWrite);
    file.setFileTime(kNow.addSecs(-age), QFileDevice::FileModificationTime);
}

// Kept from one update to the next, a reading is taken again only while its description stands
// as it was read: one that grew, was written anew in the same size, or aged is seen as it stands.
TEST(ListedDocuments, AnUpdateSeesEveryDescriptionAsItStandsNow) {
    const QByteArray whole =
        "<D><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>CDA</IDDOCUMENT><EXTENSION>xml</EXTENSION>"
        "</MSGDOCUMENT></MSGDOCUMENTS></D>";
    Folder root;
    const QByteArray d = root.nativeFile("d.xml");
    const QByteArray other = root.nativeFile("other.xml");
    ListedDocuments listed;
    const auto update = [&](const QDateTime& now) {
        listed.update(FolderListing::entries(root.path()), now);
    };
    write(root, "d.xml", whole.left(whole.indexOf("<MSGDOCUMENTS>")), 10);
    update(kNow);
    EXPECT_TRUE(listed.anotherCannotTellYet(other));
    EXPECT_FALSE(listed.anotherCannotTellYet(d));
    // Old enough, the same text no longer may get a block: it lists nothing.
    update(kNow.addSecs(300));
    EXPECT_FALSE(listed.anotherCannotTellYet(other));

    write(root, "d.xml", whole, 10);
    update(kNow);
    EXPECT_TRUE(listed.listedByAnother("CDA.xml", other));
    EXPECT_FALSE(listed.listedByAnother("CDA.xml", d));
    EXPECT_FALSE(listed.anotherCannotTellYet(other));

    write(root, "d.xml", QByteArray(whole).replace("CDA", "XYZ"), 9);
    update(kNow);
    EXPECT_FALSE(listed.listedByAnother("CDA.xml", other));
    EXPECT_TRUE(listed.listedByAnother("XYZ.xml", other));

    ASSERT_TRUE(QFile::remove(QFile::decodeName(d)));
    update(kNow);
    EXPECT_FALSE(listed.listedByAnother("XYZ.xml", other));
}

// What changed since the last update alone is looked at: a description known to have changed is
// read again even at the stamp it was read at (a rewrite within the stamp's tick), one gone lists
// nothing, and the others stay as read. A description being written still holds the others back
// for 300 seconds at most.
TEST(ListedDocuments, AnUpdateOfWhatChangedReadsItAgainWhateverItsStamp) {
    const QByteArray lists =
        "<D><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>CDA</IDDOCUMENT><EXTENSION>xml</EXTENSION>"
        "</MSGDOCUMENT></MSGDOCUMENTS></D>";
    Folder root;
    const QByteArray d = root.nativeFile("d.xml");
    const QByteArray other = root.nativeFile("other.xml");
    write(root, "d.xml", lists, 400);
    write(root, "e.xml", QByteArray(lists).replace("CDA", "E1"), 400);
    ListedDocuments listed;
    listed.update(FolderListing::entries(root.path()), kNow);
    const std::optional<FolderEntry> asRead = FolderEntry::at(d);
    ASSERT_TRUE(asRead);

    write(root, "d.xml", QByteArray(lists).replace("CDA", "XYZ"), 400);
    listed.update({*asRead, *FolderEntry::at(root.nativeFile("e.xml"))}, kNow);
    EXPECT_TRUE(listed.listedByAnother("CDA.xml", other)) << "the stamp as read spares a read";
    listed.updateChanged({*asRead}, {}, kNow);
    EXPECT_FALSE(listed.listedByAnother("CDA.xml", other));
    EXPECT_TRUE(listed.listedByAnother("XYZ.xml", other));
    EXPECT_TRUE(listed.listedByAnother("E1.xml", other));

    write(root, "late.xml", lists.left(lists.indexOf("</MSGDOCUMENTS>")), 0);
    listed.updateChanged({*FolderEntry::at(root.nativeFile("late.xml"))}, {d}, kNow);
    EXPECT_FALSE(listed.listedByAnother("XYZ.xml", other));
    EXPECT_TRUE(listed.anotherCannotTellYet(other));
    listed.updateChanged({}, {}, kNow.addSecs(301));
    EXPECT_FALSE(listed.anotherCannotTellYet(other));
}

// Sets the modification time of the file at path to at, to the nanosecond.
void setTime(const QByteArray& path, const struct timespec& at) {
    const struct timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

// A description that cannot tell yet what it lists holds the others back for 300 seconds at most
// from when this reading first saw it so, whatever its date: one dated ahead of the clock (a
// writer's clock ahead, an archive unpacked with its times) would otherwise hold every other
// description back for as long as its date lies ahead. Written again, it starts a new count.
struct CannotTell {
    const char* name;
    std::optional<QByteArray> text;  // nothing: a file that cannot be read
    qint64 aheadSeconds;             // how far its date lies ahead of the clock; < 0: behind
};

void PrintTo(const CannotTell& c, std::ostream* out) {
    *out << c.name;
}

class ListedDocumentsCannotTell : public ::testing::TestWithParam<CannotTell> {};

const QByteArray kCutText = "<D><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>CD";

const CannotTell kCannotTell[] = {
    {"AheadThirtyDaysCutInsideItsBlock", kCutText, 30 * 86400},
    {"AheadThirtyDaysBeforeItsBlock", "<D><IDMESSAGE>1</IDMESSAGE>", 30 * 86400},
    {"AheadThirtyDaysEmpty", "", 30 * 86400},
    {"AheadThirtyDaysUnreadable", std::nullopt, 30 * 86400},
    {"AheadTenSecondsCutInsideItsBlock", kCutText, 10},
    {"WrittenTenSecondsAgo", kCutText, -10},
};

TEST_P(ListedDocumentsCannotTell, HoldsTheOthersBackForThreeHundredSecondsAtMost) {
    const CannotTell& c = GetParam();
    Folder root;
    const QByteArray cut = root.nativeFile("cut.xml");
    const QByteArray other = root.nativeFile("other.xml");
    write(root, "other.xml", "<D><MSGDOCUMENTS></MSGDOCUMENTS></D>", 400);
    std::optional<NamedPipe> pipe;
    if (c.text) {
        write(root, "cut.xml", *c.text, -c.aheadSeconds);
    } else {
        pipe.emplace(cut);
        ASSERT_TRUE(pipe->made());
        setTime(cut, {kNow.addSecs(c.aheadSeconds).toSecsSinceEpoch(), 0});
    }
    ListedDocuments listed;
    const auto holdsBack = [&](qint64 seconds) {
        listed.update(FolderListing::entries(root.path()), kNow.addSecs(seconds));
        return listed.anotherCannotTellYet(other);
    };
    EXPECT_TRUE(holdsBack(0));
    EXPECT_TRUE(holdsBack(200));
    EXPECT_FALSE(holdsBack(301));
    EXPECT_FALSE(holdsBack(1000));
    if (c.text) {
        write(root, "cut.xml", *c.text + ' ', -c.aheadSeconds - 1000);
        EXPECT_TRUE(holdsBack(1000));
        EXPECT_FALSE(holdsBack(1301));
    }
    EXPECT_FALSE(holdsBack(30 * 86400));
}

INSTANTIATE_TEST_SUITE_P(Nevora, ListedDocumentsCannotTell, ::testing::ValuesIn(kCannotTell),
                         [](const auto& info) { return std::string(info.param.name); });

// What a description lists is read again whenever it is another file or written again, though
// its size and its time in whole milliseconds stay (the same millisecond, or a share that keeps
// whole seconds): the list it had before could pass a newly listed XML document for a
// description.
struct Rewrite {
    const char* name;
    long nanoseconds;  // of the time the new text is given; the first text's are 100,000,000
    bool replaced;     // a new file renamed over the first, not the first written again
    bool tickPasses;   // the kernel's coarse tick passes before the write (the change time moves)
};

void PrintTo(const Rewrite& r, std::ostream* out) {
    *out << r.name;
}

class ListedDocumentsRewrite : public ::testing::TestWithParam<Rewrite> {};

const Rewrite kRewrites[] = {
    {"InPlaceTheSameMillisecond", 100900000, false, false},
    {"InPlaceTheSameTimeToTheNanosecond", 100000000, false, true},
    {"ReplacedTheSameTimeToTheNanosecond", 100000000, true, false},
};

TEST_P(ListedDocumentsRewrite, ADescriptionWrittenAgainIsReadAgain) {
    const Rewrite& r = GetParam();
    const auto listing = [](const QByteArray& id) {
        return "<D><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>" + id +
               "</IDDOCUMENT><EXTENSION>xml</EXTENSION></MSGDOCUMENT></MSGDOCUMENTS></D>";
    };
    Folder root;
    const QByteArray d = root.nativeFile("d.xml");
    const QByteArray other = root.nativeFile("other.xml");
    const qint64 at = kNow.addSecs(-400).toSecsSinceEpoch();
    ASSERT_FALSE(root.writeNative("d.xml", listing("OLD")).isEmpty());
    setTime(d, {at, 100000000});
    ListedDocuments listed;
    listed.update(FolderListing::entries(root.path()), kNow);
    ASSERT_TRUE(listed.listedByAnother("OLD.xml", other));

    // The change time moves by the kernel's coarse tick: let one pass since the first write.
    if (r.tickPasses) QThread::msleep(20);
    if (r.replaced) {
        ASSERT_FALSE(root.writeNative("d.new", listing("NEW")).isEmpty());
        setTime(root.nativeFile("d.new"), {at, r.nanoseconds});
        ASSERT_EQ(::rename(root.nativeFile("d.new").constData(), d.constData()), 0);
    } else {
        ASSERT_FALSE(root.writeNative("d.xml", listing("NEW")).isEmpty());
        setTime(d, {at, r.nanoseconds});
    }
    listed.update(FolderListing::entries(root.path()), kNow);
    EXPECT_TRUE(listed.listedByAnother("NEW.xml", other));
    EXPECT_FALSE(listed.listedByAnother("OLD.xml", other));
}

INSTANTIATE_TEST_SUITE_P(Nevora, ListedDocumentsRewrite, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
