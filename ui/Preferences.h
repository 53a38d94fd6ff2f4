// The settings window: a tabbed dialog that shows every persistent setting of the application
// object, lets the user change them, and on "OK" stores them back, looks the default key up again
// and closes; closing saves the settings file. A new window is built at every opening.
//
// The 80 controls are described by one table (name, kind, page, caption, place, hint and the
// setting each edits); creating, loading and storing all walk that table.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "app/GatewaySettings.h"

class App;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

class Preferences : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 584;
    static constexpr int kHeight = 563;

    // Asks the user for a folder; an empty text when the user cancels. Injectable, so that a
    // test never waits on a dialog.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static FolderChooser platformFolderChooser();

    // The pages of the tab panel, in order; Window for the two controls outside the panel.
    enum class Page { Messagerie, Dossiers, Automatismes, Traitements, Statistiques, Window };

    // Builds, shows and loads a new window (the "Préférences" menu command).
    static Preferences* openFor(App& app, FolderChooser chooser = platformFolderChooser());

    explicit Preferences(App& app, FolderChooser chooser = platformFolderChooser(),
                         QWidget* parent = nullptr);

    // A control by its name, or nullptr.
    QWidget* control(const QString& name) const { return controls_.value(name); }
    template <class T>
    T* control(const QString& name) const {
        return qobject_cast<T*>(control(name));
    }
    // The names of the 80 controls, in creation order.
    static QStringList controlNames();
    // The page a control lies on.
    static Page pageOf(const QString& name);
    QTabWidget* TabPanel1() const;
    QPushButton* OKButton1() const;

    // ---- Action handlers ----
    void OKButton1_Action();
    void PushButtonEmissionChoix_Action();
    void PushReceptionChoix_Action();
    void CheckBoxHPRIM_Action();
    void CheckBoxTxPJ_Action();
    void CheckBoxFxNevora_Action();
    void CheckBoxcryptoproxy_Action();
    void CheckBoxprehprim_Action();
    void CheckBoxInfo_Action();
    void CheckBoxSubmit_Action();
    void PushcheminClefs_Action();
    void CheckBoxNFichierSujet_Action();

    // ---- Loading ----
    void Event_Open();
    void UpdateRxTxFoldersFields();
    void updateMessagerieField();
    void updateAutomatismesFields();
    void UpdateInterfaceFields();
    void enabledisablequoted();

    // The longest text each kind of stored value may hold, in bytes.
    static int maxTextBytes();
    static int maxPasswordBytes();
    static int maxFolderBytes();
    static int maxKeyFolderBytes();

    // One line of the control table (defined with the table).
    struct Row;

public slots:
    // "OK" is the only way out: there is no cancel.
    void reject() override {}
    void done(int result) override;

private:
    void Layout();
    void CreateControls();
    void createControl(const Row& row);
    void Event_Close();
    void showPage(int index);
    bool shownOnItsPage(const QWidget* widget) const;
    void loadRows(const std::vector<const char*>& names);
    void storeRow(const Row& row);
    QCheckBox* box(const char* name) const;
    bool ticked(const char* name) const;
    void untick(const char* name);
    void uncheckWhenHprimAndBinary(const char* toUntick);
    // Asks for a folder and checks that its path fits the settings file; empty when cancelled or
    // refused. For the key folder, a chosen "Clefs" folder stands for the folder that holds it.
    QString chooseFolder(int maxBytes, bool holderOfClefs);
    void refuseFolder(const QString& folder);
    void showRefusal(const QString& text);
    QByteArray textToStore(const Row& row) const;
    // The settings as they would stand with the folders chosen in this window.
    GatewaySettings withChosenFolders() const;
    // Shows why the emission folder of settings may not lie where it does; false when it may.
    bool refusedPlaces(const GatewaySettings& settings);

    QPointer<App> app_;
    FolderChooser chooser_;
    QHash<QString, QWidget*> controls_;
    // The bytes each text field was loaded with, and the text it showed then.
    QHash<QString, QByteArray> loadedBytes_;
    QHash<QString, QString> loadedText_;
    bool closed_ = false;
    // The three folders as chosen in this window: they reach the settings with "OK", together
    // with every other control.
    QString chosenTx_;
    QString chosenRx_;
    QByteArray chosenKeys_;
};
