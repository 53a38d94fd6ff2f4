#include "nevora/SeenUnchanged.h"

#include <gtest/gtest.h>

#include <QFile>

#include "Clock.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

// A file is ready once seen unchanged for more than the wait, whatever its date: a date of long
// ago counts for nothing, a change (its stamp) starts the count again, and the count is the
// monotonic clock's.
TEST(SeenUnchanged, ReadyOnceSeenUnchangedForTheWaitWhateverItsDate) {
    FixedClock clock(QDateTime(QDate(2024, 3, 15), QTime(12, 0)));
    ScopedClock scoped(clock);
    Folder root;
    QFile file(root.write("msg.xml", "<MSGNEVORA/>"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(clock.now().addDays(-30), QFileDevice::FileModificationTime);
    file.close();
    SeenUnchanged seen;
    const auto rested = [&] {
        const QList<FolderEntry> entries = FolderListing::entries(root.path());
        seen.look(entries);
        return seen.rested(entries.first());
    };
    EXPECT_FALSE(rested());
    clock.advanceSeconds(300);
    EXPECT_FALSE(rested());
    clock.advanceSeconds(1);
    EXPECT_TRUE(rested());

    root.write("msg.xml", "<MSGNEVORA>changed</MSGNEVORA>");
    EXPECT_FALSE(rested());
    clock.advanceSeconds(301);
    EXPECT_TRUE(rested());
    // The wall clock set back changes nothing.
    clock.set(clock.now().addDays(-1));
    EXPECT_TRUE(rested());
}

}  // namespace
