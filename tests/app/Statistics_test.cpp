/*
 * Checks the counts an application keeps per folder in three lists that share one index: folder
 * name, quantity and last time. Entry 0 is a placeholder with an empty name and quantity 0, so
 * real folders start at index 1. Counts go in through statistiquesAdd; the later tests follow the
 * signals the application raises for its windows, which depend on whether a statistics window has
 * been reported open.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "AppFixture.h"

namespace {

class Statistics : public AppFixture {};

TEST_F(Statistics, StartsWithThePlaceholderOnly) {
    EXPECT_EQ(app().statistics().folders().size(), 1);
    EXPECT_EQ(app().statistics().quantities().size(), 1);
    EXPECT_EQ(app().statistics().lastTimes().size(), 1);
}

// CAB1 is counted at t1 and t1 + 120 s, CAB2 at t1 + 60 s. The repeat raises entry 1 to 2 and
// renews its time without moving it behind CAB2, whose own time stays.
TEST_F(Statistics, CountsPerFolderInFirstCountedOrder) {
    const QDateTime t1 = clock_.now();
    app().statistiquesAdd("CAB1");
    clock_.advanceSeconds(60);
    app().statistiquesAdd("CAB2");
    clock_.advanceSeconds(60);
    const QDateTime t3 = clock_.now();
    app().statistiquesAdd("CAB1");

    EXPECT_EQ(app().statistics().folders(), (QList<QString>{"", "CAB1", "CAB2"}));
    EXPECT_EQ(app().statistics().quantities(), (QList<qint32>{0, 2, 1}));
    EXPECT_EQ(app().statistics().lastTimes().at(1), t3);
    EXPECT_EQ(app().statistics().lastTimes().at(2), t1.addSecs(60));
}

// The first spelling is the one kept: CAB1 adds to Cab1, while é and É differ beyond ASCII and get
// an entry each.
TEST_F(Statistics, NamesCompareWithoutAsciiCaseOnly) {
    app().statistiquesAdd("Cab1");
    app().statistiquesAdd("CAB1");
    app().statistiquesAdd("é");
    app().statistiquesAdd("É");
    EXPECT_EQ(app().statistics().folders(), (QList<QString>{"", "Cab1", "é", "É"}));
    EXPECT_EQ(app().statistics().quantities(), (QList<qint32>{0, 2, 1, 1}));
}

// Clearing must leave the placeholder in place, or CAB2 would land at index 0.
TEST_F(Statistics, AfterAResetCountingStartsAgainAtIndexOne) {
    app().statistiquesAdd("CAB1");
    app().statistics().clear();
    app().statistiquesAdd("CAB2");
    EXPECT_EQ(app().statistics().folders(), (QList<QString>{"", "CAB2"}));
    EXPECT_EQ(app().statistics().quantities(), (QList<qint32>{0, 1}));
}

TEST_F(Statistics, AnOpenWindowIsToldOfEachCountAClosedOneIsNot) {
    int reloads = 0;
    QObject::connect(&app(), &App::statisticsChanged, [&reloads] { ++reloads; });
    app().statistiquesAdd("CAB1");
    EXPECT_EQ(reloads, 0);
    // A null window is enough to count as open here; the add before this call raised no signal.
    app().statisticsWindowOpened(nullptr);
    app().statistiquesAdd("CAB1");
    EXPECT_EQ(reloads, 1);
}

TEST_F(Statistics, WindowsAreAskedForAndTheResultSaysWhetherOneIsMade) {
    int statistics = 0;
    int settings = 0;
    QObject::connect(&app(), &App::statisticsWindowWanted, [&statistics] { ++statistics; });
    QObject::connect(&app(), &App::settingsWindowWanted, [&settings] { ++settings; });
    EXPECT_TRUE(app().doopenstatwindow());
    EXPECT_TRUE(app()._OpenStatWindows_Action());
    EXPECT_EQ(statistics, 2);

    QWidget open;
    app().statisticsWindowOpened(&open);
    // With a window open the request is still signalled, the third in all; only the result turns
    // false.
    EXPECT_FALSE(app()._OpenStatWindows_Action());
    EXPECT_EQ(statistics, 3);

    EXPECT_TRUE(app()._preferences_Action());
    EXPECT_TRUE(app()._preferences_Action());
    EXPECT_EQ(settings, 2);
}

TEST_F(Statistics, TheRefreshTickReloadsOnlyAnOpenWindow) {
    int reloads = 0;
    QObject::connect(&app(), &App::statisticsChanged, [&reloads] { ++reloads; });
    app().TimerRefresh_Action();
    EXPECT_EQ(reloads, 0);
    app().statisticsWindowOpened(nullptr);
    app().TimerRefresh_Action();
    EXPECT_EQ(reloads, 1);
}

}  // namespace
