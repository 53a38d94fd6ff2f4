// The statistics window: for each emission sub-folder counted since start-up (or the last reset),
// the files sent from it, the minutes since its last send and the items waiting in it now. It
// keeps no figures of its own: it shows the application object's statistics store, and reloads
// when the store changes or the refresh timer ticks. At most one is open at a time.
#pragma once

#include <QMainWindow>
#include <QPointer>

class App;
class QLabel;
class QTreeWidget;

class statistiques : public QMainWindow {
    Q_OBJECT

public:
    // The client area, below the menu bar. The window may grow from there; the list follows.
    static constexpr int kWidth = 386;
    static constexpr int kHeight = 393;

    // Brings the open window to the front and returns false, or opens a new one, keeps it in
    // the application object and returns true.
    static bool openFor(App& app);

    explicit statistiques(App& app, QWidget* parent = nullptr);

    QTreeWidget* ListBox1() const { return listBox1_; }
    QLabel* StaticText1() const { return staticText1_; }
    QLabel* StaticTextnbdossiers() const { return staticTextnbdossiers_; }
    QLabel* StaticTexttime() const { return staticTexttime_; }

    // Rebuilds the two labels and the list from the statistics store.
    void ReloadValues();
    // "RAZ Statistiques": empties the store and reloads; the command goes on (false).
    bool _ResetStat_Action();

    // The number right-aligned on five characters; longer numbers stay whole.
    static QString Addspacepadding(qint32 value);
    // The items directly inside the sub-folder of that name of the emission folder, a
    // ".DS_Store" left out; 0 when there is no such folder.
    static int waitingItems(const QString& emissionFolder, const QString& subFolderName);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void AddMenuHandlers();
    void Event_Open();
    void Event_Close();

    QPointer<App> app_;
    QWidget* area_ = nullptr;
    QTreeWidget* listBox1_ = nullptr;
    QLabel* staticText1_ = nullptr;
    QLabel* staticTextnbdossiers_ = nullptr;
    QLabel* staticTexttime_ = nullptr;
};
