#include "ui/MenuBar1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "app/App.h"
#include "ui/AboutWindow.h"
#include "ui/Preferences.h"
#include "ui/statistiques.h"

namespace {

// The edit commands act on the focused control, as the platform's own items would.
void runEditCommand(const QString& itemName) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return;
    if (itemName == QLatin1String("EditClear")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(focus, &press);
        return;
    }
    static const QHash<QString, const char*> commands = {{QStringLiteral("EditUndo"), "undo"},
                                                         {QStringLiteral("EditCut"), "cut"},
                                                         {QStringLiteral("EditCopy"), "copy"},
                                                         {QStringLiteral("EditPaste"), "paste"}};
    const auto found = commands.find(itemName);
    if (found != commands.end()) QMetaObject::invokeMethod(focus, found.value());
}

}  // namespace

MenuBar1& MenuBar1::instance() {
    // A child of the application object, so that it goes with it.
    static QPointer<MenuBar1> menuBar;
    if (menuBar.isNull()) menuBar = new MenuBar1();
    return *menuBar;
}

MenuBar1::MenuBar1()
    : QObject(QCoreApplication::instance()), standardQuit_(&QCoreApplication::quit) {
    setObjectName(QStringLiteral("MenuBar1"));
    Untitled1();
    Untitled2();
    Untitled3();
}

void MenuBar1::Untitled1() {
    addMenu(QStringLiteral("FileMenu"), QStringLiteral("&File"));
    addItem(QStringLiteral("FileMenu"), QStringLiteral("OpenStatWindows"),
            QStringLiteral("Statistiques"), {});
    addItem(QStringLiteral("FileMenu"), QStringLiteral("FileQuit"), QStringLiteral("Quit"),
            QStringLiteral("Ctrl+Q"), QAction::QuitRole);
}

void MenuBar1::Untitled2() {
    const QString menu = QStringLiteral("EditMenu");
    addMenu(menu, QStringLiteral("&Edit"));
    addItem(menu, QStringLiteral("EditUndo"), QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"));
    addSeparator(menu, QStringLiteral("UntitledMenu1"));
    addItem(menu, QStringLiteral("EditCut"), QStringLiteral("Cut"), QStringLiteral("Ctrl+X"));
    addItem(menu, QStringLiteral("EditCopy"), QStringLiteral("Copy"), QStringLiteral("Ctrl+C"));
    addItem(menu, QStringLiteral("EditPaste"), QStringLiteral("Paste"), QStringLiteral("Ctrl+V"));
    addItem(menu, QStringLiteral("EditClear"), QStringLiteral("Clear"), {});
    addSeparator(menu, QStringLiteral("UntitledMenu0"));
    addItem(menu, QStringLiteral("preferences"), QStringLiteral("Préférences"), {},
            QAction::PreferencesRole);
}

void MenuBar1::Untitled3() {
    const QString menu = QStringLiteral("statmenu");
    addMenu(menu, QStringLiteral("Statistiques"));
    addItem(menu, QStringLiteral("ResetStat"), QStringLiteral("RAZ Statistiques"),
            QStringLiteral("Ctrl+R"));
    addItem(menu, QStringLiteral("about"), QStringLiteral("À propos de Zorevi Morvella"), {},
            QAction::AboutRole);
}

void MenuBar1::addMenu(const QString& name, const QString& caption) {
    menus_.append(Menu{name, caption, {}});
}

void MenuBar1::addItem(const QString& menuName, const QString& name, const QString& caption,
                       const QString& shortcut, QAction::MenuRole role) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setMenuRole(role);
    action->setShortcut(QKeySequence(shortcut));
    // The shortcuts work from every window of the program, as on a shared menu bar.
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [this, name] { dispatch(name); });
    items_.insert(name, action);
    for (Menu& menu : menus_)
        if (menu.name == menuName) menu.items.append(action);
}

void MenuBar1::addSeparator(const QString& menuName, const QString& name) {
    auto* separator = new QAction(QStringLiteral("-"), this);
    separator->setObjectName(name);
    separator->setSeparator(true);
    items_.insert(name, separator);
    for (Menu& menu : menus_)
        if (menu.name == menuName) menu.items.append(separator);
}

QAction* MenuBar1::item(const QString& name) const {
    return items_.value(name, nullptr);
}

QStringList MenuBar1::menuNames() const {
    QStringList names;
    for (const Menu& menu : menus_) names << menu.name;
    return names;
}

QStringList MenuBar1::itemNames(const QString& menuName) const {
    QStringList names;
    for (const Menu& menu : menus_)
        if (menu.name == menuName)
            for (const QAction* action : menu.items) names << action->objectName();
    return names;
}

QString MenuBar1::menuCaption(const QString& menuName) const {
    for (const Menu& menu : menus_)
        if (menu.name == menuName) return menu.caption;
    return {};
}

void MenuBar1::attachTo(QMainWindow& window) {
    auto* bar = new QMenuBar(&window);
    bar->setObjectName(QStringLiteral("MenuBar1"));
    for (const Menu& menu : menus_) {
        QMenu* shown = bar->addMenu(menu.caption);
        shown->setObjectName(menu.name);
        shown->addActions(menu.items);
    }
    window.setMenuBar(bar);
}

void MenuBar1::addShortcutsTo(QWidget& window) {
    for (const Menu& menu : menus_) window.addActions(menu.items);
}

void MenuBar1::setApplicationHandler(const QString& itemName, Handler handler) {
    applicationHandlers_.insert(itemName, std::move(handler));
}

void MenuBar1::setWindowHandler(QWidget& window, const QString& itemName, Handler handler) {
    const QObject* key = &window;
    if (windowHandlers_.count(key) == 0)
        connect(&window, &QObject::destroyed, this, [this, key] { windowHandlers_.erase(key); });
    windowHandlers_[key].insert(itemName, std::move(handler));
}

void MenuBar1::setStandardQuit(std::function<void()> quit) {
    standardQuit_ = std::move(quit);
}

void MenuBar1::dispatch(const QString& itemName) {
    if (runWindowHandler(itemName)) return;
    if (runApplicationHandler(itemName)) return;
    runStandard(itemName);
}

bool MenuBar1::runWindowHandler(const QString& itemName) {
    const QWidget* active = QApplication::activeWindow();
    const auto window = windowHandlers_.find(active);
    if (active == nullptr || window == windowHandlers_.end()) return false;
    const auto handler = window->second.find(itemName);
    return handler != window->second.end() && handler.value()();
}

bool MenuBar1::runApplicationHandler(const QString& itemName) {
    const auto handler = applicationHandlers_.find(itemName);
    return handler != applicationHandlers_.end() && handler.value()();
}

void MenuBar1::runStandard(const QString& itemName) {
    if (itemName == QLatin1String("FileQuit")) {
        if (standardQuit_) standardQuit_();
        return;
    }
    runEditCommand(itemName);
}

void installApplicationMenuHandlers(App& app) {
    MenuBar1& menuBar = MenuBar1::instance();
    menuBar.setApplicationHandler(QStringLiteral("preferences"),
                                  [&app] { return app._preferences_Action(); });
    menuBar.setApplicationHandler(QStringLiteral("about"), [&app] { return app._about_Action(); });
    menuBar.setApplicationHandler(QStringLiteral("OpenStatWindows"),
                                  [&app] { return app._OpenStatWindows_Action(); });
    menuBar.setStandardQuit([&app] { app.Quit(); });
    // The application object asks for its windows; they are built here, on the interface's side.
    QObject::connect(&app, &App::settingsWindowWanted, &app, [&app] { Preferences::openFor(app); });
    QObject::connect(&app, &App::aboutWindowWanted, &app, [&app] { AboutWindow::openFor(app); });
    QObject::connect(&app, &App::statisticsWindowWanted, &app,
                     [&app] { statistiques::openFor(app); });
}
