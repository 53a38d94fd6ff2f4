// When each wait began, kept across restarts: a wait ends a day after it was first seen, however
// often the program stopped meanwhile, whatever the wall clock did; the record forgets what waits
// no longer, and one that cannot be read or written only makes a wait begin its day again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "Clock.h"
#include "app/WaitRecord.h"

namespace {

const QDateTime kMonday(QDate(2014, 3, 5), QTime(9, 7, 2));
const QByteArray kDigest(64, 'a');
const QByteArray kOther(64, 'b');

class WaitRecordTest : public ::testing::Test {
protected:
    // The program started (again): a monotonic clock of its own, the wall clock at at.
    WaitRecord& start(const QDateTime& at) {
        clock = std::make_unique<FixedClock>(at);
        Clock::install(clock.get());
        record = std::make_unique<WaitRecord>(path());
        QString why;
        EXPECT_TRUE(record->load(&why)) << why.toStdString();
        return *record;
    }
    // The wait is seen (written) and whether it has lasted a day.
    bool seenAndEnded(const QByteArray& subject = kDigest,
                      const QByteArray& cause = "clef\tMaster") {
        QString why;
        EXPECT_TRUE(record->seen(subject, cause, &why)) << why.toStdString();
        return record->ended(subject, cause);
    }
    QString path() const { return folder.filePath(QString::fromLatin1(WaitRecord::kFileName)); }
    QByteArray text() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void TearDown() override { Clock::install(nullptr); }

    QTemporaryDir folder;
    std::unique_ptr<FixedClock> clock;
    std::unique_ptr<WaitRecord> record;
};

// A workstation switched off each evening: no program sees a whole day, the wait still ends a day
// after it was first seen.
TEST_F(WaitRecordTest, AWaitEndsADayAfterItsFirstSightingAcrossRestarts) {
    start(kMonday);
    EXPECT_FALSE(seenAndEnded());
    clock->advanceSeconds(9 * 3600);  // the evening
    EXPECT_FALSE(seenAndEnded());
    start(kMonday.addSecs(23 * 3600));  // the next morning
    EXPECT_FALSE(seenAndEnded());
    clock->advanceSeconds(3600);
    EXPECT_TRUE(seenAndEnded());
    // Started again once more: still ended, the beginning kept.
    start(kMonday.addSecs(25 * 3600));
    EXPECT_TRUE(record->ended(kDigest, "clef\tMaster"));
    // Another cause is another wait: its day begins now.
    EXPECT_FALSE(seenAndEnded(kDigest, "clef\tlabo"));
    EXPECT_FALSE(record->ended(kDigest, "clef\tMaster"));
    start(kMonday.addSecs(49 * 3600));
    EXPECT_TRUE(record->ended(kDigest, "clef\tlabo"));
}

// A wall clock set back (a dead clock battery, a wrong time zone corrected): a beginning recorded
// in the future is rewritten to now, so the wait still ends a day later, across a restart too; and
// the program that saw it a day on its own clock ends it whatever the wall clock says.
TEST_F(WaitRecordTest, AWallClockSetBackNeverMakesAWaitEndless) {
    start(kMonday);
    EXPECT_FALSE(seenAndEnded());
    const QDateTime yearBefore = kMonday.addDays(-365);
    start(yearBefore);
    EXPECT_FALSE(seenAndEnded());
    EXPECT_TRUE(
        text().contains(QDateTime(yearBefore).toUTC().toString(Qt::ISODateWithMs).toLatin1()))
        << text().toStdString();
    start(yearBefore.addSecs(24 * 3600));
    EXPECT_TRUE(seenAndEnded());

    // Within one program: the wall clock set back after the first sighting.
    start(kMonday);
    EXPECT_FALSE(seenAndEnded(kOther, "dossier"));
    clock->set(kMonday.addDays(-30));
    clock->advanceSeconds(24 * 3600);
    EXPECT_TRUE(seenAndEnded(kOther, "dossier"));
}

// What waits no longer goes, so the record stays small; nothing left, no file.
TEST_F(WaitRecordTest, WhatWaitsNoLongerIsForgotten) {
    start(kMonday);
    EXPECT_FALSE(QFileInfo::exists(path()));
    const QByteArray third(64, 'c');
    for (const QByteArray& subject : {kDigest, kOther, third}) seenAndEnded(subject);
    EXPECT_EQ(text().count('\n'), 3);
    QString why;
    EXPECT_TRUE(record->forget(kOther, &why));
    EXPECT_TRUE(
        record->forgetIf([&](const QByteArray& subject) { return subject == third; }, &why));
    start(kMonday);
    EXPECT_EQ(record->causeOf(kDigest), QByteArray("clef\tMaster"));
    EXPECT_FALSE(record->causeOf(kOther));
    EXPECT_FALSE(record->causeOf(third));
    EXPECT_EQ(text().count('\n'), 1);
    EXPECT_TRUE(record->forget(kDigest, &why));
    EXPECT_TRUE(record->empty());
    EXPECT_FALSE(QFileInfo::exists(path()));
}

// A record with a damaged line keeps the others and says so; one that cannot be read or written
// never keeps a wait for good: the program counts it on its own clock, the next change writes the
// record whole again.
TEST_F(WaitRecordTest, ARecordThatCannotBeReadOrWrittenOnlyRestartsTheDay) {
    start(kMonday);
    seenAndEnded(kDigest, "clef\tMaster\tfin\nde ligne");
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("illisible\n" + kOther + "\tclef\tpas une date\n");
    }
    clock = std::make_unique<FixedClock>(kMonday.addSecs(24 * 3600));
    Clock::install(clock.get());
    record = std::make_unique<WaitRecord>(path());
    QString why;
    EXPECT_FALSE(record->load(&why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(record->ended(kDigest, "clef\tMaster\tfin\nde ligne"));
    // Written again without the damaged lines: told once.
    EXPECT_EQ(text().count('\n'), 1) << text().toStdString();
    record = std::make_unique<WaitRecord>(path());
    EXPECT_TRUE(record->load(&why)) << why.toStdString();
    EXPECT_TRUE(seenAndEnded(kDigest, "clef\tMaster\tfin\nde ligne"));

    // A folder in the record's place: neither read nor written.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkdir(path()));
    clock = std::make_unique<FixedClock>(kMonday);
    Clock::install(clock.get());
    record = std::make_unique<WaitRecord>(path());
    EXPECT_FALSE(record->load(&why));
    EXPECT_FALSE(record->seen(kDigest, "clef", &why));
    EXPECT_FALSE(record->ended(kDigest, "clef"));
    clock->advanceSeconds(24 * 3600);
    EXPECT_FALSE(record->seen(kDigest, "clef", &why));
    EXPECT_TRUE(record->ended(kDigest, "clef"));
}

}  // namespace
