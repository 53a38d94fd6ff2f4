/*
 * Checks the two outputs of AppendLogFile, the log file on disk and the text of the log view, and
 * the route by which plug-ins write to the same log. The file grows by one line per call and
 * outlives a restart; the view puts the newest entry first, is limited in length and starts empty
 * with each run. Expected stamps are computed from the fixture's clock, so a test must move that
 * clock before it calls stamp().
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "AppFixture.h"
#include "PluginHost.h"
#include "app/Log.h"

namespace {

class LogTest : public AppFixture {
protected:
    LogTest() { QDir().mkpath(home_.documents()); }
    // The format follows the system's locale, as the log does, so the expected text is built here
    // rather than spelled out, and the tests hold on a computer set to another language.
    QString stamp() const {
        return QLocale::system().toString(clock_.now().date(), QLocale::ShortFormat) + '\t' +
               QLocale::system().toString(clock_.now().time(), QLocale::LongFormat);
    }
};

// A file line is date, time, message and extra text, separated by tabs; the tab before the extra
// text stays even when there is none. The view leaves the extra text out.
TEST_F(LogTest, FileLineAndViewEntryFormats) {
    QStringList viewChanged;
    QObject::connect(&app(), &App::logViewChanged,
                     [&viewChanged](const QString& text) { viewChanged << text; });
    app().AppendLogFile("A");
    app().AppendLogFile("EMISSION\tdoc.txt", "0AF3");
    const QByteArray prefix = stamp().toUtf8() + '\t';
    EXPECT_EQ(logFile(), prefix + "A\t\n" + prefix + "EMISSION\tdoc.txt\t0AF3\n");
    EXPECT_EQ(app().logViewText(), stamp() + "\tEMISSION\tdoc.txt\n" + stamp() + "\tA\n");
    ASSERT_EQ(viewChanged.count(), 2);
    EXPECT_EQ(viewChanged.last(), app().logViewText());
    // In Qt's permission flags 0x0070 is the group and 0x0007 everyone else, so only the owner may
    // have access to the log.
    EXPECT_EQ(QFileInfo(home_.documents() + "/ZoreviMV_Devav.log").permissions() & 0x0077, 0);
}

TEST_F(LogTest, ExtraTextNeverReachesTheView) {
    app().AppendLogFile("X", "one");
    const QString first = app().logViewText();
    // The restart empties the view, so the two texts can be compared whole: they differ only in
    // the extra text.
    restart();
    app().AppendLogFile("X", "two");
    EXPECT_EQ(app().logViewText(), first);
}

TEST_F(LogTest, DateAndTimeComeFromTheClockOnce) {
    // A date in the past shows that the stamp is taken from this clock and not from the
    // computer's.
    clock_.set(QDateTime(QDate(2013, 12, 31), QTime(23, 59, 59)));
    app().AppendLogFile("M");
    EXPECT_TRUE(logFile().startsWith(stamp().toUtf8() + "\tM\t"));
    EXPECT_TRUE(app().logViewText().startsWith(stamp() + "\tM\n"));
}

// The limit applies to the older text alone; the new entry is added whole on top of it. The cut
// counts characters and may fall in the middle of an old entry.
TEST_F(LogTest, ViewKeepsTheNewestEntryAndAtMost5000OlderCharacters) {
    const QString entry = stamp() + "\tN\n";
    struct Case {
        const char* name;
        qsizetype older;  // characters of older text before the call
        qsizetype kept;
    };
    const Case cases[] = {{"below", 4990, 4990}, {"exactly", 5000, 5000}, {"above", 5001, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString older(c.older, QChar(u'é'));  // characters, not bytes
        const QString view = LogWriter::prependEntry(clock_.now(), "N", older);
        EXPECT_EQ(view, entry + older.left(c.kept));
    }
    for (int i = 0; i < 400; ++i) app().AppendLogFile("ligne " + QByteArray::number(i));
    const QString newest = stamp() + "\tligne 399\n";
    EXPECT_TRUE(app().logViewText().startsWith(newest));
    EXPECT_EQ(app().logViewText().size(), newest.size() + 5000);
    EXPECT_EQ(logFile().count('\n'), 400) << "the file keeps every line";
}

// AppendLogFile does not clean its message, so callers must pass each outside value through
// logField first.
TEST_F(LogTest, MessageWithLineBreaksIsWrittenUnchanged) {
    app().AppendLogFile("one\ntwo");
    EXPECT_EQ(logFile(), stamp().toUtf8() + "\tone\ntwo\t\n");
}

TEST_F(LogTest, OutsideValuesAreMadeSafeForOneField) {
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"550 refused\r\n", "550 refused  "},
        {"name\twith\ttabs", "name with tabs"},
        {"forged\n01/01/2014\t00:00:00\tEMISSION", "forged 01/01/2014 00:00:00 EMISSION"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logField(c.in), c.out);
    EXPECT_EQ(logField(QStringLiteral("é\r")), "\xc3\xa9 ");
    // Only the outside value goes through logField: the tabs around it separate fields, and
    // cleaning the whole message would turn them into blanks.
    app().AppendLogFile("EMISSION ERR\t" + logField(QByteArray("554 no\r\nsuch user")) + "\tdoc");
    EXPECT_EQ(logFile().count('\n'), 1);
    EXPECT_EQ(logMessages().first(), "EMISSION ERR\t554 no  such user\tdoc");
}

// The notice about the failed write lies below "first" in a view that runs from newest to oldest,
// and the second failure adds no other.
TEST_F(LogTest, UnwritableLogStillFillsTheViewAndSaysSoOnce) {
    QDir().mkpath(home_.documents() + "/ZoreviMV_Devav.log");  // a folder in the file's place
    app().AppendLogFile("first");
    app().AppendLogFile("second");
    const QString view = app().logViewText();
    EXPECT_TRUE(view.startsWith(stamp() + "\tsecond\n" + stamp() + "\tfirst\n"));
    EXPECT_EQ(view.count("Journal impossible"), 1);
}

TEST_F(LogTest, LogAppendsAcrossRuns) {
    app().AppendLogFile("run 1");
    restart();
    app().AppendLogFile("run 2");
    EXPECT_EQ(logMessages(), (QList<QByteArray>{"run 1", "run 2"}));
    EXPECT_EQ(app().logViewText(), stamp() + "\trun 2\n") << "the view starts empty";
}

// The plug-ins' notices about their keys reach the log; one that asks for it is written once a
// day, whatever the number of encryptions that raise it.
TEST_F(LogTest, PluginLinesReachTheLogAndDailyOnesOnceADay) {
    app().setPluginBinder([](const QString&) { return QList<QByteArray>{}; });
    ASSERT_TRUE(app().Event_Open());
    // The line is passed as a pointer and a length, as plug-ins do through the host's function
    // table; the last argument asks for the once-a-day limit.
    const auto pluginLine = [](const QByteArray& line, bool oncePerDay) {
        PluginHost::api().logLine(line.constData(), static_cast<size_t>(line.size()),
                                  oncePerDay ? 1 : 0);
    };
    const QByteArray wrapped = "ATTENTION\tClef entièrement utilisée\tMaster\t2014";
    const QByteArray low = "ATTENTION\tMoins d'un dixième\tMaster\t2014";
    // Opening the application may already have logged something, so only lines after this count
    // are compared.
    const qsizetype before = logMessages().size();
    pluginLine(wrapped, false);
    pluginLine(low, true);
    pluginLine(wrapped, false);
    pluginLine(low, true);
    // A full day later the daily line is due again. Of its three calls the second is dropped,
    // while the line without the limit is written both times.
    clock_.advanceSeconds(24 * 3600);
    pluginLine(low, true);
    EXPECT_EQ(logMessages().mid(before), (QList<QByteArray>{wrapped, low, wrapped, low}));
}

}  // namespace
