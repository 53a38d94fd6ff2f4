// The program's one menu bar: its menus and items, and the routing of each command by item name
// to the handler of the active window or of the application object.
#pragma once

#include <QAction>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class App;
class QMainWindow;
class QWidget;

class MenuBar1 : public QObject {
    Q_OBJECT

public:
    // Takes no argument; true when the command was handled.
    using Handler = std::function<bool()>;

    // The single menu bar, built on the first call; it lives as long as the QApplication.
    static MenuBar1& instance();

    // The item of that name (a separator included), or nullptr.
    QAction* item(const QString& name) const;
    // The names of the menus, in order, and of each menu's items, in order.
    QStringList menuNames() const;
    QStringList itemNames(const QString& menuName) const;
    QString menuCaption(const QString& menuName) const;

    // Shows the menus on the window's own menu bar.
    void attachTo(QMainWindow& window);
    // Lets the shortcuts work in a window that shows no menu bar.
    void addShortcutsTo(QWidget& window);

    // A handler of the application object: takes its command whichever window is active.
    void setApplicationHandler(const QString& itemName, Handler handler);
    // A handler of one window: takes its command while that window is the active window; it goes
    // when the window is destroyed.
    void setWindowHandler(QWidget& window, const QString& itemName, Handler handler);
    // What the quit item does when no handler takes it (the platform's standard quit).
    void setStandardQuit(std::function<void()> quit);

    // Routes a command: the active window's handler, then the application object's, then the
    // standard behaviour (quit; the edit commands act on the focused control).
    void dispatch(const QString& itemName);

private:
    struct Menu {
        QString name;
        QString caption;
        QList<QAction*> items;
    };

    MenuBar1();
    void Untitled1();
    void Untitled2();
    void Untitled3();
    void addMenu(const QString& name, const QString& caption);
    void addItem(const QString& menuName, const QString& name, const QString& caption,
                 const QString& shortcut, QAction::MenuRole role = QAction::NoRole);
    void addSeparator(const QString& menuName, const QString& name);
    bool runWindowHandler(const QString& itemName);
    bool runApplicationHandler(const QString& itemName);
    void runStandard(const QString& itemName);

    QList<Menu> menus_;
    QHash<QString, QAction*> items_;
    QHash<QString, Handler> applicationHandlers_;
    std::map<const QObject*, QHash<QString, Handler>> windowHandlers_;
    std::function<void()> standardQuit_;
};

// Registers the application object's three handlers ("preferences", "about", "OpenStatWindows"),
// makes the standard quit go through the application object's quit, and opens the windows the
// application object asks for. Called once per application object.
void installApplicationMenuHandlers(App& app);
