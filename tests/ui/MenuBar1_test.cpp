#include "ui/MenuBar1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

#include "UiTestApp.h"
#include "app/Window1.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"

// Qt's own entry for a key press that may be a shortcut (the one its test library uses).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace {

struct ItemCase {
    const char* menu;
    const char* name;
    const char* caption;
    const char* shortcut;
    bool separator;
    QAction::MenuRole role;
};

const ItemCase kItems[] = {
    {"FileMenu", "OpenStatWindows", "Statistiques", "", false, QAction::NoRole},
    {"FileMenu", "FileQuit", "Quit", "Ctrl+Q", false, QAction::QuitRole},
    {"EditMenu", "EditUndo", "Undo", "Ctrl+Z", false, QAction::NoRole},
    {"EditMenu", "UntitledMenu1", "-", "", true, QAction::NoRole},
    {"EditMenu", "EditCut", "Cut", "Ctrl+X", false, QAction::NoRole},
    {"EditMenu", "EditCopy", "Copy", "Ctrl+C", false, QAction::NoRole},
    {"EditMenu", "EditPaste", "Paste", "Ctrl+V", false, QAction::NoRole},
    {"EditMenu", "EditClear", "Clear", "", false, QAction::NoRole},
    {"EditMenu", "UntitledMenu0", "-", "", true, QAction::NoRole},
    {"EditMenu", "preferences", "Préférences", "", false, QAction::PreferencesRole},
    {"statmenu", "ResetStat", "RAZ Statistiques", "Ctrl+R", false, QAction::NoRole},
    {"statmenu", "about", "À propos de Zorevi Morvella", "", false, QAction::AboutRole},
};

void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    UiTestApp::settle();
}

// A key press as the user makes it, delivered through the shortcut map.
bool press(QWidget& target, int key) {
    return qt_sendShortcutOverrideEvent(&target, 0, key, Qt::ControlModifier);
}

class MenuBar1Test : public ::testing::Test {
protected:
    void SetUp() override { installApplicationMenuHandlers(app); }

    QAction* item(const char* name) { return MenuBar1::instance().item(name); }

    UiTestApp fixture;
    App& app = fixture.app();
    MenuBar1& menuBar = MenuBar1::instance();
};

TEST_F(MenuBar1Test, MenusAndItemsInOrderWithCaptionsAndShortcuts) {
    EXPECT_EQ(menuBar.menuNames(), QStringList({"FileMenu", "EditMenu", "statmenu"}));
    EXPECT_EQ(menuBar.menuCaption("FileMenu"), QStringLiteral("&File"));
    EXPECT_EQ(menuBar.menuCaption("EditMenu"), QStringLiteral("&Edit"));
    EXPECT_EQ(menuBar.menuCaption("statmenu"), QStringLiteral("Statistiques"));

    QStringList expectedNames[3];
    for (const ItemCase& expected : kItems) {
        SCOPED_TRACE(expected.name);
        expectedNames[menuBar.menuNames().indexOf(expected.menu)] << expected.name;
        QAction* action = item(expected.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->isSeparator(), expected.separator);
        if (!expected.separator) {
            EXPECT_EQ(action->text(), QString::fromUtf8(expected.caption));
            EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromUtf8(expected.shortcut)));
            EXPECT_EQ(action->menuRole(), expected.role);
        }
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(menuBar.itemNames(menuBar.menuNames()[i]), expectedNames[i]);
}

TEST_F(MenuBar1Test, TheMainWindowShowsTheSameMenusAndItems) {
    MainWindow window(app, app.window1());
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("Statistiques"));
    const QList<QAction*> fileItems = menus[0]->menu()->actions();
    ASSERT_EQ(fileItems.size(), 2);
    EXPECT_EQ(fileItems[1], item("FileQuit"));
}

TEST_F(MenuBar1Test, CtrlQInTheMainWindowQuitsThroughTheController) {
    MainWindow window(app, app.window1());
    activate(window);
    EXPECT_FALSE(press(window, Qt::Key_W));  // no item has Ctrl+W
    EXPECT_FALSE(app.quitting());
    EXPECT_TRUE(press(window, Qt::Key_Q));
    EXPECT_TRUE(app.quitting());
}

TEST_F(MenuBar1Test, CtrlQInAnotherWindowQuitsToo) {
    MainWindow window(app, app.window1());
    window.show();
    ASSERT_TRUE(AboutWindow::openFor(app));
    activate(*app.aboutWindow());
    EXPECT_TRUE(press(*app.aboutWindow(), Qt::Key_Q));
    EXPECT_TRUE(app.quitting());
}

TEST_F(MenuBar1Test, QuitWithNoActiveWindowStillQuits) {
    item("FileQuit")->trigger();
    EXPECT_TRUE(app.quitting());
}

TEST_F(MenuBar1Test, ResetStatReachesOnlyTheActiveWindowThatHandlesIt) {
    MainWindow window(app, app.window1());
    QWidget statistics;
    int resets = 0;
    menuBar.setWindowHandler(statistics, "ResetStat", [&resets] {
        ++resets;
        return false;
    });

    activate(window);
    EXPECT_TRUE(press(window, Qt::Key_R));
    EXPECT_EQ(resets, 0);

    activate(statistics);
    press(statistics, Qt::Key_R);
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(app.quitting());
}

TEST_F(MenuBar1Test, ResetStatWithoutStatisticsWindowChangesNothing) {
    MainWindow window(app, app.window1());
    activate(window);
    const QString logBefore = app.logViewText();
    item("ResetStat")->trigger();
    EXPECT_EQ(app.logViewText(), logBefore);
    EXPECT_FALSE(app.quitting());
}

TEST_F(MenuBar1Test, AWindowsHandlersGoWithIt) {
    int calls = 0;
    {
        QWidget transient;
        menuBar.setWindowHandler(transient, "ResetStat", [&calls] { return ++calls > 0; });
        activate(transient);
        item("ResetStat")->trigger();
    }
    QWidget other;
    activate(other);
    item("ResetStat")->trigger();
    EXPECT_EQ(calls, 1);
}

TEST_F(MenuBar1Test, AboutOpensOneBoxAtATime) {
    item("about")->trigger();
    const QPointer<QWidget> first = app.aboutWindow();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(app.aboutWindowOpen());

    item("about")->trigger();
    EXPECT_EQ(app.aboutWindow(), first);
    int boxes = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<AboutWindow*>(window) != nullptr) ++boxes;
    EXPECT_EQ(boxes, 1);

    first->close();
    UiTestApp::settle();
    EXPECT_FALSE(app.aboutWindowOpen());
    item("about")->trigger();
    EXPECT_TRUE(app.aboutWindowOpen());
    ASSERT_FALSE(app.aboutWindow().isNull());
    EXPECT_NE(app.aboutWindow(), first);
}

TEST_F(MenuBar1Test, EditCommandsActOnTheFocusedControl) {
    MainWindow window(app, app.window1());
    app.AppendLogFile("COPIE");
    activate(window);
    window.logfield()->setFocus();
    UiTestApp::settle();
    ASSERT_EQ(QApplication::focusWidget(), window.logfield());
    window.logfield()->selectAll();
    QApplication::clipboard()->clear();
    item("EditCopy")->trigger();
    EXPECT_TRUE(QApplication::clipboard()->text().contains("COPIE"));
}

}  // namespace
