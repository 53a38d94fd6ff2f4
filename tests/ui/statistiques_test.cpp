#include "ui/statistiques.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "Clock.h"
#include "UiTestApp.h"
#include "app/Log.h"
#include "ui/MenuBar1.h"

namespace {

const QDateTime kNow(QDate(2014, 3, 5), QTime(9, 7, 2));

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    UiTestApp::settle();
}

class StatistiquesTest : public ::testing::Test {
protected:
    void SetUp() override { installApplicationMenuHandlers(app); }

    // One statistics entry as the store makes it: a count and a last send some seconds ago.
    void entry(const QString& name, qint32 count, qint64 secondsAgo) {
        app.statistics().append(name, count, kNow.addSecs(-secondsAgo));
    }
    statistiques* window() { return qobject_cast<statistiques*>(app.statisticsWindow().data()); }
    QStringList row(int index) {
        QStringList cells;
        const QTreeWidgetItem* item = window()->ListBox1()->topLevelItem(index);
        for (int column = 0; column < 4; ++column) cells << item->text(column);
        return cells;
    }
    QTreeWidgetItem* rowNamed(const QString& name) {
        const auto found = window()->ListBox1()->findItems(name, Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.first();
    }

    FixedClock clock{kNow};
    ScopedClock scoped{clock};
    UiTestApp fixture;
    App& app = fixture.app();
    QTemporaryDir emission;
};

TEST_F(StatistiquesTest, WindowListAndLabelsHaveTheirPlacesAndHeadings) {
    ASSERT_TRUE(app.doopenstatwindow());
    statistiques& w = *window();
    UiTestApp::settle();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Statistiques"));
    EXPECT_EQ(w.centralWidget()->size(), QSize(386, 393));
    EXPECT_GE(w.maximumWidth(), w.width());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    ASSERT_NE(w.menuBar(), nullptr);
    EXPECT_EQ(w.menuBar()->actions().size(), 3);

    EXPECT_EQ(w.ListBox1()->geometry(), QRect(9, 34, 365, 337));
    EXPECT_EQ(w.StaticText1()->geometry(), QRect(9, 2, 158, 20));
    EXPECT_EQ(w.StaticText1()->text(), QStringLiteral("Statistiques Emission :"));
    EXPECT_EQ(w.StaticTextnbdossiers()->geometry(), QRect(144, 2, 85, 20));
    EXPECT_EQ(w.StaticTexttime()->geometry(), QRect(234, 2, 80, 20));
    EXPECT_EQ(w.StaticTexttime()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    for (QWidget* control :
         {static_cast<QWidget*>(w.ListBox1()), static_cast<QWidget*>(w.StaticText1())})
        EXPECT_EQ(control->font().pixelSize(), 12);

    const QTreeWidgetItem* header = w.ListBox1()->headerItem();
    const char* headings[] = {"Dossier", "Qté", "Min.", "Att."};
    const int widths[] = {150, 80, 60, 60};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(header->text(column), QString::fromUtf8(headings[column]));
        EXPECT_EQ(w.ListBox1()->columnWidth(column), widths[column]);
        EXPECT_EQ(w.ListBox1()->header()->sectionResizeMode(column), QHeaderView::Fixed);
    }
    EXPECT_EQ(w.ListBox1()->selectionMode(), QAbstractItemView::SingleSelection);

    // The list follows the window's edges.
    w.resize(w.width() + 100, w.height() + 50);
    UiTestApp::settle();
    EXPECT_EQ(w.ListBox1()->geometry(), QRect(9, 34, 465, 387));
}

TEST_F(StatistiquesTest, FiguresAtAFixedClock) {
    app.settings().fTxFolderItems = emission.path();
    QDir root(emission.path());
    root.mkpath("CAB1/inner");
    touch(emission.filePath("CAB1/a.txt"));
    touch(emission.filePath("CAB1/.DS_Store"));
    touch(emission.filePath("CAB1/.hidden"));
    root.mkdir("CAB2");
    touch(emission.filePath("CAB3"));  // a file, not a folder

    entry("CAB1", 7, 89);
    entry("CAB2", 12345, 91);
    entry("CAB3", 123456, 29);
    entry("Gone", 1, 150);
    ASSERT_TRUE(app.doopenstatwindow());
    statistiques& w = *window();

    EXPECT_EQ(w.StaticTextnbdossiers()->text(), QStringLiteral("4 dossiers"));
    EXPECT_EQ(w.StaticTexttime()->text(), LogWriter::longTime(kNow));
    ASSERT_EQ(w.ListBox1()->topLevelItemCount(), 4);
    struct Expected {
        const char* name;
        const char* count;
        const char* minutes;
        const char* waiting;
    };
    // Items directly in the folder, ".DS_Store" left out, hidden files and sub-folders counted.
    const Expected rows[] = {{"CAB1", "    7", "    1", "    3"},
                             {"CAB2", "12345", "    2", "    0"},
                             {"CAB3", "123456", "    0", "    0"},
                             {"Gone", "    1", "    3", "    0"}};
    for (const Expected& expected : rows) {
        SCOPED_TRACE(expected.name);
        const QTreeWidgetItem* item = rowNamed(expected.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(1), expected.count);
        EXPECT_EQ(item->text(2), expected.minutes);
        EXPECT_EQ(item->text(3), expected.waiting);
        for (int column = 1; column < 4; ++column)
            EXPECT_EQ(item->textAlignment(column) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    }
    // Sorted by the count column's text.
    QStringList order;
    for (int i = 0; i < 4; ++i) order << row(i)[0];
    EXPECT_EQ(order, QStringList({"Gone", "CAB1", "CAB2", "CAB3"}));
}

TEST_F(StatistiquesTest, FolderCountLabelIsSingularUpToOne) {
    struct Case {
        int entries;
        const char* label;
    };
    for (const Case& c : {Case{0, "0 dossier"}, Case{1, "1 dossier"}, Case{2, "2 dossiers"}}) {
        SCOPED_TRACE(c.label);
        app.statistics().clear();
        for (int i = 0; i < c.entries; ++i) entry(QStringLiteral("CAB%1").arg(i), 1, 0);
        app.doopenstatwindow();
        window()->ReloadValues();
        EXPECT_EQ(window()->StaticTextnbdossiers()->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(window()->ListBox1()->topLevelItemCount(), c.entries);
    }
}

TEST_F(StatistiquesTest, UnsetEmissionFolderShowsNothingWaiting) {
    app.settings().fTxFolderItems.clear();
    entry("CAB1", 2, 60);
    entry("..", 1, 60);
    ASSERT_TRUE(app.doopenstatwindow());
    EXPECT_EQ(window()->ListBox1()->topLevelItemCount(), 2);
    EXPECT_EQ(rowNamed("CAB1")->text(3), QStringLiteral("    0"));
    EXPECT_EQ(statistiques::waitingItems(emission.path(), ".."), 0);
    EXPECT_EQ(window()->StaticTexttime()->text(), LogWriter::longTime(kNow));
}

TEST_F(StatistiquesTest, ResetStatEmptiesTheStoreAndTheNextSendStartsAgain) {
    entry("CAB1", 3, 10);
    entry("CAB2", 1, 10);
    ASSERT_TRUE(app.doopenstatwindow());
    activate(*window());
    MenuBar1::instance().item("ResetStat")->trigger();
    EXPECT_EQ(app.statistics().folders().size(), 1);
    EXPECT_EQ(app.statistics().quantities().size(), 1);
    EXPECT_EQ(app.statistics().lastTimes().size(), 1);
    EXPECT_EQ(window()->ListBox1()->topLevelItemCount(), 0);
    EXPECT_EQ(window()->StaticTextnbdossiers()->text(), QStringLiteral("0 dossier"));

    app.statistiquesAdd("CAB2");
    ASSERT_EQ(window()->ListBox1()->topLevelItemCount(), 1);
    EXPECT_EQ(row(0), QStringList({"CAB2", "    1", "    0", "    0"}));
}

TEST_F(StatistiquesTest, OpeningTwiceBringsTheSameWindowForwardAndClosingKeepsTheFigures) {
    EXPECT_TRUE(app._OpenStatWindows_Action());
    const QPointer<QWidget> first = app.statisticsWindow();
    EXPECT_TRUE(app.statisticsWindowOpen());
    EXPECT_FALSE(app._OpenStatWindows_Action());
    EXPECT_EQ(app.statisticsWindow(), first);
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<statistiques*>(top) != nullptr && top->isVisible()) ++windows;
    EXPECT_EQ(windows, 1);

    first->close();
    UiTestApp::settle();
    EXPECT_FALSE(app.statisticsWindowOpen());
    app.statistiquesAdd("CAB1");
    app.statistiquesAdd("CAB1");
    EXPECT_TRUE(app.doopenstatwindow());
    ASSERT_NE(window(), nullptr);
    EXPECT_NE(app.statisticsWindow(), first);
    EXPECT_EQ(row(0), QStringList({"CAB1", "    2", "    0", "    0"}));
}

TEST_F(StatistiquesTest, TheRefreshTimerShowsTheMinutesAndWaitingFilesAsTheyAreNow) {
    app.settings().fTxFolderItems = emission.path();
    QDir(emission.path()).mkdir("CAB1");
    entry("CAB1", 1, 0);
    ASSERT_TRUE(app.doopenstatwindow());
    EXPECT_EQ(row(0)[2], QStringLiteral("    0"));

    clock.advanceSeconds(600);
    touch(emission.filePath("CAB1/new.txt"));
    EXPECT_EQ(row(0)[2], QStringLiteral("    0"));  // nothing moves between two ticks
    app.TimerRefresh_Action();
    EXPECT_EQ(row(0)[2], QStringLiteral("   10"));
    EXPECT_EQ(row(0)[3], QStringLiteral("    1"));
    EXPECT_EQ(window()->StaticTexttime()->text(), LogWriter::longTime(clock.now()));
}

TEST_F(StatistiquesTest, OpensAtStartOnlyWhenTheSettingAsks) {
    ASSERT_TRUE(app.Event_Open());
    EXPECT_FALSE(app.statisticsWindowOpen());
    EXPECT_EQ(window(), nullptr);
    ASSERT_TRUE(app.refreshTimer());
    EXPECT_EQ(app.refreshTimer()->interval(), 10000);
    EXPECT_TRUE(app.refreshTimer()->isActive());
    EXPECT_FALSE(app.refreshTimer()->isSingleShot());

    app.settings().fOpenStatAtLaunch = true;
    app.writeprefs();
    ASSERT_TRUE(app.Event_Open());
    EXPECT_TRUE(app.statisticsWindowOpen());
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->StaticTextnbdossiers()->text(), QStringLiteral("0 dossier"));
}

TEST_F(StatistiquesTest, PaddingKeepsLongNumbersWhole) {
    EXPECT_EQ(statistiques::Addspacepadding(0), QStringLiteral("    0"));
    EXPECT_EQ(statistiques::Addspacepadding(7), QStringLiteral("    7"));
    EXPECT_EQ(statistiques::Addspacepadding(12345), QStringLiteral("12345"));
    EXPECT_EQ(statistiques::Addspacepadding(123456), QStringLiteral("123456"));
    EXPECT_EQ(statistiques::Addspacepadding(-3), QStringLiteral("   -3"));
}

}  // namespace
