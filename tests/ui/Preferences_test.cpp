#include "ui/Preferences.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "UiTestApp.h"
#include "app/PasswordVault.h"
#include "app/SettingsFile.h"
#include "ui/MenuBar1.h"

namespace {

// The 37 settings of the settings file, as the application object holds them.
QVariantList snapshot(const App& app) {
    QVariantList values{app.settings().fTxFolderItems, app.settings().fRxFolderItems,
                        app.settings().fsmtp,          app.settings().fpop3,
                        app.settings().fcomptepop3,    app.settings().fpassword,
                        app.settings().femail,         app.settings().fClefHPRIM,
                        app.settings().fDestHPRIM,     app.settings().fKeyFolderPath,
                        app.settings().fext,           app.settings().fCR,
                        app.settings().faccents,       app.settings().faccentsFichierAPoster};
    for (bool GatewaySettings::*flag : {&GatewaySettings::fAutoSendAtLaunch,
                                        &GatewaySettings::fAutoReceiveAtLaunch,
                                        &GatewaySettings::fCheckBoxCrypted,
                                        &GatewaySettings::fAutoAFNORVQS,
                                        &GatewaySettings::fCheckBoxAuth,
                                        &GatewaySettings::fCheckBoxHPRIM,
                                        &GatewaySettings::fCheckBoxTxPJ,
                                        &GatewaySettings::fmonitoringOK,
                                        &GatewaySettings::fOpenStatAtLaunch,
                                        &GatewaySettings::f1dossierParExp,
                                        &GatewaySettings::fFxNevora,
                                        &GatewaySettings::fTxTXTouMVZ,
                                        &GatewaySettings::fgenererxmlksw,
                                        &GatewaySettings::fproxymorvella,
                                        &GatewaySettings::fLZO,
                                        &GatewaySettings::fprehprim,
                                        &GatewaySettings::fquotedprintable,
                                        &GatewaySettings::fClefLigne11,
                                        &GatewaySettings::fcheckboxinfo,
                                        &GatewaySettings::fdeletecodepatient,
                                        &GatewaySettings::fdecodequotedprintable,
                                        &GatewaySettings::fPrefsubmit,
                                        &GatewaySettings::fNFichierSujet})
        values << app.settings().*flag;
    return values;
}

using Page = Preferences::Page;
constexpr Page M = Page::Messagerie;
constexpr Page D = Page::Dossiers;
constexpr Page A = Page::Automatismes;
constexpr Page T = Page::Traitements;
constexpr Page S = Page::Statistiques;
constexpr Page W = Page::Window;

struct ControlCase {
    const char* name;
    const char* className;
    Page page;
    const char* text;  // nullptr: no caption to check
    QRect geometry;    // in the window's client area
    int pixelSize;     // 0: not checked
    const char* hint;  // the hint's first words; nullptr: no hint
};

// Creation order.
const ControlCase kControls[] = {
    {"OKButton1", "QPushButton", W, "OK", {483, 523, 81, 20}, 12, nullptr},
    {"TabPanel1", "QTabWidget", W, nullptr, {20, 5, 544, 506}, 0, nullptr},
    {"EditFieldsmtp", "QLineEdit", M, "", {152, 53, 283, 22}, 12, nullptr},
    {"StaticText1", "QLabel", M, "Serveur SMTP :", {48, 53, 100, 20}, 12, nullptr},
    {"EditFieldpop3", "QLineEdit", M, "", {152, 130, 283, 22}, 12, nullptr},
    {"StaticText2", "QLabel", M, "Serveur POP3 :", {48, 132, 100, 20}, 12, nullptr},
    {"EditFieldcomptepop", "QLineEdit", M, "", {152, 183, 154, 25}, 12, nullptr},
    {"EditFieldpassword", "QLineEdit", M, "", {152, 232, 154, 25}, 12, nullptr},
    {"EditFieldemail", "QLineEdit", M, "", {152, 272, 283, 22}, 12, nullptr},
    {"StaticText3", "QLabel", M, "Adresse email :", {48, 274, 100, 20}, 12, nullptr},
    {"StaticText4", "QLabel", M, "Compte POP3 :", {48, 184, 100, 20}, 12, nullptr},
    {"StaticText5", "QLabel", M, "Mot de passe : ", {48, 233, 100, 20}, 12, nullptr},
    {"StaticText6", "QLabel", M, nullptr, {152, 77, 283, 16}, 10, nullptr},
    {"StaticText7", "QLabel", M, nullptr, {152, 155, 283, 16}, 10, nullptr},
    {"StaticText8", "QLabel", M, nullptr, {152, 209, 283, 16}, 10, nullptr},
    {"StaticText9", "QLabel", M, nullptr, {152, 294, 283, 16}, 10, nullptr},
    {"StaticTextCheminEmission", "QLabel", D, nullptr, {55, 70, 311, 76}, 12, nullptr},
    {"PushButtonEmissionChoix", "QPushButton", D, "Choisir…", {378, 70, 98, 20}, 12, nullptr},
    {"StaticTextCheminReception", "QLabel", D, nullptr, {55, 213, 311, 75}, 12, nullptr},
    {"PushReceptionChoix", "QPushButton", D, "Choisir…", {378, 213, 98, 20}, 12, nullptr},
    {"StaticText11",
     "QLabel",
     D,
     "Chemin des dossiers \"Emission\" :",
     {33, 41, 222, 24},
     12,
     nullptr},
    {"StaticTex30",
     "QLabel",
     D,
     "Chemin du dossier \"Réception\" :",
     {33, 184, 222, 24},
     12,
     nullptr},
    {"Separator1", "QFrame", D, nullptr, {33, 168, 518, 4}, 0, nullptr},
    {"CheckAutoSend",
     "QCheckBox",
     A,
     "Activer l'emission automatique",
     {48, 73, 212, 20},
     12,
     nullptr},
    {"StaticText10",
     "QLabel",
     A,
     "A l'ouverture de l'application :",
     {33, 43, 246, 22},
     12,
     nullptr},
    {"CheckAutoReceive",
     "QCheckBox",
     A,
     "Activer la réception automatique",
     {292, 73, 253, 20},
     12,
     nullptr},
    {"CheckBoxCrypted", "QCheckBox", M, "Crypté", {324, 237, 80, 20}, 12, nullptr},
    {"Separator2", "QFrame", A, nullptr, {20, 99, 544, 3}, 0, nullptr},
    {"CheckBoxAuth", "QCheckBox", M, "Authentification", {152, 98, 121, 20}, 12, nullptr},
    {"StaticText16",
     "QLabel",
     M,
     "(requis par certains serveurs smtp)",
     {281, 100, 283, 16},
     10,
     nullptr},
    {"CheckBoxmonitoringOK",
     "QCheckBox",
     S,
     "Autoriser le monitoring distant",
     {37, 79, 214, 15},
     12,
     "Le monitoring autorise l'expédition"},
    {"CheckBoxopenstatatlaunch",
     "QCheckBox",
     S,
     "Ouvrir automatiquement la fenêtre de statistiques",
     {37, 47, 379, 20},
     12,
     nullptr},
    {"StaticText12", "QLabel", T, "VQS :", {33, 190, 33, 22}, 12, nullptr},
    {"CheckAFNORVQS",
     "QCheckBox",
     T,
     "Accusés via identifiants AFNOR VQS",
     {313, 198, 240, 21},
     12,
     nullptr},
    {"CheckBoxHPRIM", "QCheckBox", T, "Décodage HPRIM", {44, 360, 126, 18}, 12, nullptr},
    {"EditFieldClefHprim", "QLineEdit", T, "", {248, 358, 167, 25}, 12, nullptr},
    {"StaticText13", "QLabel", T, "Clef H' :", {196, 359, 48, 20}, 12, nullptr},
    {"Separator4", "QFrame", T, nullptr, {20, 332, 544, 2}, 0, nullptr},
    {"EditFieldDestImpose", "QLineEdit", T, "", {169, 229, 292, 21}, 12, nullptr},
    {"StaticText14", "QLabel", T, "Imposer destinataire :", {33, 230, 132, 20}, 12, nullptr},
    {"StaticText15",
     "QLabel",
     T,
     "(si vide (réglage VQS), le destinataire est composé avec le nom du dossier emetteur)",
     {33, 251, 516, 20},
     12,
     nullptr},
    {"CheckBoxTxPJ",
     "QCheckBox",
     T,
     "Forcer transfert binaire en Pièce jointes",
     {44, 425, 278, 18},
     12,
     "Tous les fichiers sont transmis en binaire"},
    {"CheckBox1DossierParExp",
     "QCheckBox",
     T,
     "Un dossier par Expéditeur (VQS)",
     {70, 197, 220, 24},
     12,
     "un dossier par expéditeur sera créé"},
    {"Separator3", "QFrame", T, nullptr, {20, 218, 544, 3}, 0, nullptr},
    {"Separator5", "QFrame", T, nullptr, {20, 388, 544, 2}, 0, nullptr},
    {"CheckBoxFxNevora",
     "QCheckBox",
     T,
     "Fonctionnement spécifique ZQ Nevora",
     {44, 308, 251, 18},
     12,
     nullptr},
    {"StaticText17", "QLabel", T, "Comportement Nevora :", {33, 285, 246, 22}, 12, nullptr},
    {"StaticText18", "QLabel", T, "Comportement Passerelle H' :", {33, 332, 246, 22}, 12, nullptr},
    {"Separator6", "QFrame", T, nullptr, {20, 277, 544, 2}, 0, nullptr},
    {"StaticText19", "QLabel", T, "Comportement Spécial :", {29, 402, 246, 22}, 12, nullptr},
    {"CheckBoxTxTXTouMVZ",
     "QCheckBox",
     T,
     ".txt en corps de message, le reste en .mvz (pj cryptées)",
     {44, 448, 360, 20},
     12,
     nullptr},
    {"GroupBox1", "QGroupBox", T, nullptr, {305, 35, 119, 80}, 12, nullptr},
    {"RadioButton1Mac",
     "QRadioButton",
     T,
     "CR Mac",
     {321, 59, 66, 20},
     12,
     "Génère des sauts de ligne de type MacOS"},
    {"RadioButton2Windows",
     "QRadioButton",
     T,
     "CR LF",
     {321, 91, 80, 20},
     12,
     "Génère des sauts de ligne de type Windows"},
    {"CheckBoxKSW",
     "QCheckBox",
     T,
     "Générer XML",
     {414, 412, 122, 20},
     12,
     "Lors de la réception d'un document"},
    {"GroupBox2", "QGroupBox", T, nullptr, {437, 35, 117, 80}, 12, nullptr},
    {"RadioButtonMacRoman",
     "QRadioButton",
     T,
     "MacRoman",
     {445, 56, 91, 20},
     12,
     "Utilise le jeu de caractère MacRoman"},
    {"RadioButtonIsolatin",
     "QRadioButton",
     T,
     "IsoLatin",
     {445, 88, 91, 20},
     12,
     "Utilise le jeu de caractère IsoLatin"},
    {"Separator7", "QFrame", T, nullptr, {279, 41, 14, 85}, 0, nullptr},
    {"CheckBoxcryptoproxy",
     "QCheckBox",
     M,
     "Cryptage assuré par un proxy morvella d'établissement",
     {48, 335, 397, 25},
     12,
     "Cas des établissements de soins"},
    {"CheckBoxLZO",
     "QCheckBox",
     T,
     "Compression LZO",
     {414, 436, 140, 20},
     12,
     "Utilise la compression LZO"},
    {"Separator8", "QFrame", T, nullptr, {20, 190, 544, 3}, 0, nullptr},
    {"GroupBox3", "QGroupBox", T, nullptr, {29, 35, 122, 80}, 12, nullptr},
    {"RadioButtoninMac",
     "QRadioButton",
     T,
     "Mac",
     {45, 59, 66, 20},
     12,
     "Considère que les fichiers à expédier sont contiennent"},
    {"RadioButtonInWin",
     "QRadioButton",
     T,
     "IsoLatin",
     {45, 91, 80, 20},
     12,
     "Considère que les fichiers à expédier sont fournis"},
    {"CheckBoxprehprim",
     "QCheckBox",
     T,
     "Gérer Préentête H'",
     {427, 358, 133, 18},
     12,
     "Supprime la préentête de transport"},
    {"quotedprintable",
     "QCheckBox",
     M,
     "Quoted Printable",
     {48, 362, 146, 20},
     0,
     "Lors d'une utilisation derrière un Proxy"},
    {"Separator9", "QFrame", T, nullptr, {295, 285, 14, 41}, 0, nullptr},
    {"CheckBoxClefLigne11",
     "QCheckBox",
     T,
     "Clef indiquée ligne 11",
     {314, 302, 212, 24},
     12,
     "la ligne 11 contient la clef morvella"},
    {"CheckBoxInfo",
     "QCheckBox",
     T,
     "Infos",
     {327, 425, 74, 18},
     12,
     "Ajoute un corps de texte crypté"},
    {"CheckBoxEffacerCodePatient",
     "QCheckBox",
     T,
     "Effacer code patient en ligne 1",
     {314, 283, 212, 24},
     12,
     "La ligne 1 contenant un code patient"},
    {"CheckBoxquotedprintable",
     "QCheckBox",
     T,
     "Quoted Printable",
     {321, 120, 212, 24},
     12,
     "Lors du décodage, supposer"},
    {"CheckBoxSubmit",
     "QCheckBox",
     M,
     "SMTP Submit",
     {451, 54, 106, 20},
     12,
     "Utilisation du port 587"},
    {"Separator10", "QFrame", D, nullptr, {33, 291, 518, 4}, 0, nullptr},
    {"StaticTex301",
     "QLabel",
     D,
     "Chemin d'accès au dossier des \"clefs\" Morvella :",
     {33, 300, 300, 24},
     12,
     nullptr},
    {"StaticTextCheminClefs", "QLabel", D, nullptr, {55, 336, 311, 75}, 12, nullptr},
    {"PushcheminClefs", "QPushButton", D, "Choisir…", {378, 336, 98, 20}, 12, nullptr},
    {"CheckBoxNFichierSujet",
     "QCheckBox",
     T,
     "Nom du fichier comme sujet",
     {45, 480, 278, 18},
     12,
     "En émission, le nom du fichier"},
    {"EditFieldext", "QLineEdit", T, "", {473, 156, 72, 21}, 12, nullptr},
    {"StaticText141", "QLabel", T, "Extension fichiers reçus :", {305, 156, 160, 20}, 12, nullptr},
};

// Stands in for the platform's folder chooser: gives the queued answers, one per call.
struct Chooser {
    QStringList answers;
    int calls = 0;
    Preferences::FolderChooser function() {
        return [this](QWidget*) {
            ++calls;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }
};

class PreferencesTest : public ::testing::Test {
protected:
    // A window as the menu opens it: built, loaded and shown.
    Preferences& open() {
        window = Preferences::openFor(app, chooser.function());
        QApplication::setActiveWindow(window);
        UiTestApp::settle();
        return *window;
    }
    QCheckBox* box(const char* name) { return window->control<QCheckBox>(name); }
    QRadioButton* radio(const char* name) { return window->control<QRadioButton>(name); }
    QLineEdit* field(const char* name) { return window->control<QLineEdit>(name); }
    void click(const char* name) {
        QAbstractButton* button = window->control<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        showPageOf(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    void showPageOf(const char* name) {
        const Page page = Preferences::pageOf(name);
        if (page != Page::Window) window->TabPanel1()->setCurrentIndex(static_cast<int>(page));
    }
    void pressOk() { QTest::mouseClick(window->OKButton1(), Qt::LeftButton); }
    QByteArray settingsFile() const {
        QFile file(app.folders().inDocuments("TunMOR-devav.prf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray logFile() const {
        QFile file(app.folders().inDocuments("ZoreviMV_Devav.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    UiTestApp fixture;
    App& app = fixture.app();
    Chooser chooser;
    QPointer<Preferences> window;
};

TEST_F(PreferencesTest, EveryControlHasItsKindCaptionHintPlaceAndState) {
    app.settings().fext.clear();
    Preferences& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Préférences"));
    EXPECT_EQ(w.size(), QSize(584, 563));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_TRUE(w.isModal());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w.OKButton1()->isDefault());

    QStringList expectedNames;
    for (const ControlCase& c : kControls) expectedNames << c.name;
    EXPECT_EQ(Preferences::controlNames(), expectedNames);
    EXPECT_EQ(expectedNames.size(), 80);

    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = w.control(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        EXPECT_EQ(Preferences::pageOf(c.name), c.page);
        EXPECT_EQ(QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()), c.geometry);
        if (c.text != nullptr) {
            EXPECT_EQ(widget->property("text").toString(), QString::fromUtf8(c.text));
        }
        if (c.pixelSize != 0) {
            EXPECT_EQ(widget->font().pixelSize(), c.pixelSize);
        }
        const QString hint = c.hint != nullptr ? QString::fromUtf8(c.hint) : QString();
        EXPECT_EQ(widget->toolTip().left(hint.size()), hint);
        EXPECT_EQ(widget->toolTip().isEmpty(), hint.isEmpty());
        EXPECT_EQ(widget->isEnabled(),
                  QLatin1String(c.name) != QLatin1String("CheckBoxTxTXTouMVZ"));
    }
    EXPECT_TRUE(w.control("StaticText15")->font().italic());
    EXPECT_EQ(w.control("quotedprintable")->font().pixelSize(), QApplication::font().pixelSize());
    EXPECT_EQ(field("EditFieldpassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.control<QGroupBox>("GroupBox1")->title(), QStringLiteral("Décodage"));
    EXPECT_EQ(w.control<QGroupBox>("GroupBox2")->title(), QStringLiteral("Accents"));
    EXPECT_EQ(w.control<QGroupBox>("GroupBox3")->title(), QStringLiteral("Fichier en entrée"));
    EXPECT_EQ(radio("RadioButton1Mac")->parentWidget(), w.control("GroupBox1"));
    EXPECT_EQ(radio("RadioButtoninMac")->parentWidget(), w.control("GroupBox3"));
    for (const char* name : {"StaticText6", "StaticText7", "StaticText8", "StaticText9"}) {
        const QString example = w.control<QLabel>(name)->text();
        EXPECT_TRUE(example.startsWith('(') && example.endsWith(')')) << name;
    }
    QStringList pages;
    for (int i = 0; i < w.TabPanel1()->count(); ++i) pages << w.TabPanel1()->tabText(i);
    EXPECT_EQ(pages, QStringList({"Messagerie", "Dossiers", "Automatismes", "Traitements",
                                  "Statistiques"}));
}

// How much of a control's one-line caption the control cannot show at this platform's font, in
// pixels: the caption's text width beyond the room the style leaves it beside its box, frame or
// margins. 0 when it is shown whole or the control has no one-line caption.
int captionOverflow(QWidget* widget) {
    const QStyle* style = widget->style();
    const auto overflow = [widget](const QString& text, int room) {
        return std::max(0, widget->fontMetrics().horizontalAdvance(text) - room);
    };
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->wordWrap()) return 0;
        const int margin = label->margin();
        return overflow(label->text(),
                        label->contentsRect().adjusted(margin, 0, -margin, 0).width());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QStyle::SubElement contents =
            qobject_cast<QCheckBox*>(button)      ? QStyle::SE_CheckBoxContents
            : qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                                  : QStyle::SE_PushButtonContents;
        return overflow(button->text(), style->subElementRect(contents, &option, button).width());
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        return overflow(box->title(), box->width() - title.x());
    }
    return 0;
}

// Every caption is shown whole in the width its control has.
TEST_F(PreferencesTest, NoCaptionIsClipped) {
    const Preferences& w = open();
    QStringList clipped;
    for (const QString& name : Preferences::controlNames()) {
        const int overflow = captionOverflow(w.control(name));
        if (overflow > 0) clipped << QStringLiteral("%1 (%2 px)").arg(name).arg(overflow);
    }
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(", ").toStdString();
}

TEST_F(PreferencesTest, EachPageShowsItsOwnControlsOnly) {
    Preferences& w = open();
    EXPECT_EQ(w.TabPanel1()->currentIndex(), 0);
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        // Through the tab bar, as the user does.
        QTabBar* tabs = w.TabPanel1()->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
        ASSERT_EQ(w.TabPanel1()->currentIndex(), page);
        for (const ControlCase& c : kControls) {
            SCOPED_TRACE(c.name);
            const bool onPage = c.page == Page::Window || static_cast<int>(c.page) == page;
            // The proxy's "Quoted Printable" shows only with the proxy box ticked.
            const bool hidden = QLatin1String(c.name) == QLatin1String("quotedprintable");
            EXPECT_EQ(w.control(c.name)->isVisible(), onPage && !hidden);
        }
    }
}

TEST_F(PreferencesTest, LoadingShowsTheSettingsWithoutRunningTheInterlocks) {
    app.settings().fsmtp = " smtp.example ";
    app.settings().fpassword = "secret";
    app.settings().fext.clear();
    app.settings().fFxNevora = true;
    app.settings().fCheckBoxHPRIM = true;
    app.settings().fCheckBoxTxPJ = true;
    app.settings().f1dossierParExp = true;
    app.settings().fAutoAFNORVQS = true;
    app.settings().fPrefsubmit = true;
    app.settings().fCheckBoxAuth = false;
    app.settings().fproxymorvella = false;
    app.settings().fquotedprintable = true;
    app.settings().fTxTXTouMVZ = true;
    app.settings().fCR = 1;
    app.settings().faccents = 2;
    app.settings().faccentsFichierAPoster = 2;
    app.settings().fKeyFolderPath.clear();
    Preferences& w = open();

    EXPECT_EQ(field("EditFieldsmtp")->text(), QStringLiteral(" smtp.example "));
    EXPECT_EQ(field("EditFieldext")->text(), QString());
    EXPECT_EQ(field("EditFieldpassword")->text(), QStringLiteral("secret"));
    EXPECT_EQ(field("EditFieldpassword")->displayText().size(), 6);
    EXPECT_FALSE(field("EditFieldpassword")->displayText().contains(QStringLiteral("s")));
    for (const char* name :
         {"CheckBoxFxNevora", "CheckBoxHPRIM", "CheckBoxTxPJ", "CheckBox1DossierParExp",
          "CheckAFNORVQS", "CheckBoxSubmit", "quotedprintable", "CheckBoxTxTXTouMVZ"})
        EXPECT_TRUE(box(name)->isChecked()) << name;
    EXPECT_FALSE(box("CheckBoxAuth")->isChecked());
    EXPECT_FALSE(box("CheckBoxTxTXTouMVZ")->isEnabled());
    EXPECT_FALSE(w.control("quotedprintable")->isVisible());
    EXPECT_FALSE(radio("RadioButton1Mac")->isChecked());
    EXPECT_TRUE(radio("RadioButton2Windows")->isChecked());
    EXPECT_TRUE(radio("RadioButtonIsolatin")->isChecked());
    EXPECT_TRUE(radio("RadioButtonInWin")->isChecked());
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminEmission")->text(),
              QStringLiteral("- non défini -"));
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminReception")->text(),
              QStringLiteral("- non défini -"));
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminClefs")->text(),
              QStringLiteral("Même niveau que l'application"));
}

// Each row: the boxes ticked before, the box the user clicks, the boxes ticked after.
struct InterlockCase {
    const char* label;
    QStringList before;
    const char* clicked;
    QStringList after;
};

const QStringList kInterlocked = {
    "CheckBoxHPRIM",         "CheckBoxTxPJ",     "CheckBoxprehprim",       "CheckBoxInfo",
    "CheckBoxNFichierSujet", "CheckBoxFxNevora", "CheckBox1DossierParExp", "CheckAFNORVQS",
    "CheckBoxSubmit",        "CheckBoxAuth"};

class InterlockTest : public PreferencesTest,
                      public ::testing::WithParamInterface<InterlockCase> {};

TEST_P(InterlockTest, ClickChangesOnlyWhatItsRuleSays) {
    const InterlockCase& c = GetParam();
    for (const QString& name : kInterlocked) {
        const bool on = c.before.contains(name);
        if (name == "CheckBoxHPRIM") app.settings().fCheckBoxHPRIM = on;
        if (name == "CheckBoxTxPJ") app.settings().fCheckBoxTxPJ = on;
        if (name == "CheckBoxprehprim") app.settings().fprehprim = on;
        if (name == "CheckBoxInfo") app.settings().fcheckboxinfo = on;
        if (name == "CheckBoxNFichierSujet") app.settings().fNFichierSujet = on;
        if (name == "CheckBoxFxNevora") app.settings().fFxNevora = on;
        if (name == "CheckBox1DossierParExp") app.settings().f1dossierParExp = on;
        if (name == "CheckAFNORVQS") app.settings().fAutoAFNORVQS = on;
        if (name == "CheckBoxSubmit") app.settings().fPrefsubmit = on;
        if (name == "CheckBoxAuth") app.settings().fCheckBoxAuth = on;
    }
    open();
    click(c.clicked);
    QStringList ticked;
    for (const QString& name : kInterlocked)
        if (box(name.toLatin1())->isChecked()) ticked << name;
    QStringList expected;
    for (const QString& name : kInterlocked)
        if (c.after.contains(name)) expected << name;
    EXPECT_EQ(ticked, expected);
}

const InterlockCase kInterlockCases[] = {
    {"HprimTickedUnticksBinary", {"CheckBoxTxPJ"}, "CheckBoxHPRIM", {"CheckBoxHPRIM"}},
    {"BinaryTickedUnticksHprim", {"CheckBoxHPRIM"}, "CheckBoxTxPJ", {"CheckBoxTxPJ"}},
    {"HprimUntickedLeavesBinary",
     {"CheckBoxHPRIM", "CheckBoxTxPJ"},
     "CheckBoxHPRIM",
     {"CheckBoxTxPJ"}},
    {"BinaryUntickedLeavesHprim",
     {"CheckBoxHPRIM", "CheckBoxTxPJ"},
     "CheckBoxTxPJ",
     {"CheckBoxHPRIM"}},
    {"HprimAloneChangesNothing", {}, "CheckBoxHPRIM", {"CheckBoxHPRIM"}},
    {"PreHeaderWithBothUnticksBinary",
     {"CheckBoxHPRIM", "CheckBoxTxPJ"},
     "CheckBoxprehprim",
     {"CheckBoxHPRIM", "CheckBoxprehprim"}},
    {"PreHeaderUntickWithBothUnticksBinary",
     {"CheckBoxHPRIM", "CheckBoxTxPJ", "CheckBoxprehprim"},
     "CheckBoxprehprim",
     {"CheckBoxHPRIM"}},
    {"PreHeaderWithOneChangesNothingElse",
     {"CheckBoxTxPJ"},
     "CheckBoxprehprim",
     {"CheckBoxTxPJ", "CheckBoxprehprim"}},
    {"InfoWithBothUnticksHprim",
     {"CheckBoxHPRIM", "CheckBoxTxPJ"},
     "CheckBoxInfo",
     {"CheckBoxTxPJ", "CheckBoxInfo"}},
    {"InfoWithOneChangesNothingElse",
     {"CheckBoxHPRIM"},
     "CheckBoxInfo",
     {"CheckBoxHPRIM", "CheckBoxInfo"}},
    {"SubjectWithBothUnticksHprim",
     {"CheckBoxHPRIM", "CheckBoxTxPJ", "CheckBoxNFichierSujet"},
     "CheckBoxNFichierSujet",
     {"CheckBoxTxPJ"}},
    {"NevoraUnticksFour",
     {"CheckBoxHPRIM", "CheckBoxTxPJ", "CheckBox1DossierParExp", "CheckAFNORVQS", "CheckBoxInfo"},
     "CheckBoxFxNevora",
     {"CheckBoxFxNevora", "CheckBoxInfo"}},
    {"NevoraUntickedRestoresNothing", {"CheckBoxFxNevora"}, "CheckBoxFxNevora", {}},
    {"SubmitTicksAuthentication", {}, "CheckBoxSubmit", {"CheckBoxSubmit", "CheckBoxAuth"}},
    {"SubmitLeavesAuthenticationTicked",
     {"CheckBoxAuth"},
     "CheckBoxSubmit",
     {"CheckBoxSubmit", "CheckBoxAuth"}},
    {"SubmitUntickedChangesNothing", {"CheckBoxSubmit"}, "CheckBoxSubmit", {}},
    {"AuthenticationMayBeUntickedUnderSubmit",
     {"CheckBoxSubmit", "CheckBoxAuth"},
     "CheckBoxAuth",
     {"CheckBoxSubmit"}},
    {"PerSenderMayBeTickedUnderNevora",
     {"CheckBoxFxNevora"},
     "CheckBox1DossierParExp",
     {"CheckBoxFxNevora", "CheckBox1DossierParExp"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, InterlockTest, ::testing::ValuesIn(kInterlockCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PreferencesTest, TabMovesThroughTheMessageriePageInCreationOrder) {
    app.settings().fproxymorvella = true;
    open();
    field("EditFieldsmtp")->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, QStringList({"EditFieldsmtp", "EditFieldpop3", "EditFieldcomptepop",
                                    "EditFieldpassword", "EditFieldemail", "CheckBoxCrypted",
                                    "CheckBoxAuth", "CheckBoxcryptoproxy", "quotedprintable",
                                    "CheckBoxSubmit", "OKButton1"}));
}

TEST_F(PreferencesTest, TheProxyBoxShowsAndHidesItsQuotedPrintableKeepingItsState) {
    app.settings().fproxymorvella = false;
    app.settings().fquotedprintable = true;
    Preferences& w = open();
    QWidget* quoted = w.control("quotedprintable");
    EXPECT_FALSE(quoted->isVisible());
    click("CheckBoxcryptoproxy");
    EXPECT_TRUE(quoted->isVisible());
    EXPECT_TRUE(box("quotedprintable")->isChecked());
    click("quotedprintable");
    click("CheckBoxcryptoproxy");
    EXPECT_FALSE(quoted->isVisible());
    EXPECT_FALSE(box("quotedprintable")->isChecked());
    // Other pages and back: still hidden.
    w.TabPanel1()->setCurrentIndex(3);
    w.TabPanel1()->setCurrentIndex(0);
    EXPECT_FALSE(quoted->isVisible());
    pressOk();
    EXPECT_FALSE(app.settings().fproxymorvella);
    EXPECT_FALSE(app.settings().fquotedprintable);
}

// Every setting with a value other than its default, the password in bytes that are not UTF-8:
// "OK" with nothing touched gives each back exactly, and so does the file it saves.
TEST_F(PreferencesTest, OkWithoutTouchingStoresEverySettingBackAsItWas) {
    QTemporaryDir folders;
    QDir(folders.path()).mkpath("keys/Clefs");
    app.settings().fsmtp = "smtp.example ";
    app.settings().fpop3 = " pop.example";
    app.settings().fcomptepop3 = "compte";
    app.settings().fpassword = QByteArray("p\xE9ss\xFFword\x01", 10);
    app.settings().femail = "labo@example";
    app.settings().fClefHPRIM = "CLEF\xE9";
    app.settings().fDestHPRIM = "dest";
    app.settings().fext = ".hpr";
    for (bool GatewaySettings::*flag :
         {&GatewaySettings::fAutoSendAtLaunch, &GatewaySettings::fAutoReceiveAtLaunch,
          &GatewaySettings::fCheckBoxCrypted, &GatewaySettings::fCheckBoxAuth,
          &GatewaySettings::fAutoAFNORVQS, &GatewaySettings::fmonitoringOK,
          &GatewaySettings::fOpenStatAtLaunch, &GatewaySettings::fdecodequotedprintable,
          &GatewaySettings::fClefLigne11, &GatewaySettings::fgenererxmlksw, &GatewaySettings::fLZO,
          &GatewaySettings::fquotedprintable, &GatewaySettings::fdeletecodepatient,
          &GatewaySettings::fPrefsubmit, &GatewaySettings::fTxTXTouMVZ,
          &GatewaySettings::fcheckboxinfo, &GatewaySettings::fNFichierSujet,
          &GatewaySettings::fprehprim})
        app.settings().*flag = true;
    app.settings().f1dossierParExp = false;
    app.settings().fCR = 1;
    app.settings().faccents = 2;
    app.settings().faccentsFichierAPoster = 1;
    app.settings().fTxFolderItems = folders.path() + "/emission";
    app.settings().fRxFolderItems = folders.path() + "/keys";
    app.settings().fKeyFolderPath = QFile::encodeName(folders.path()) + "/keys/";
    const QVariantList before = snapshot(app);

    open();
    pressOk();
    UiTestApp::settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(snapshot(app), before);

    // The saved file reads back the same.
    ASSERT_FALSE(settingsFile().isEmpty());
    EXPECT_FALSE(settingsFile().contains(QByteArray("p\xE9ss\xFFword", 8)));
    app.settings().fpassword.clear();
    app.settings().fsmtp.clear();
    app.settings().fLZO = false;
    app.readprefs();
    EXPECT_EQ(snapshot(app), before);
}

TEST_F(PreferencesTest, RadioPairsStoreTheirUpperValueOrElseTheLowerOne) {
    struct Case {
        qint32 loaded;
        const char* upper;
        const char* lower;
        const char* clicked;  // nullptr: nothing clicked
        qint32 stored;
    };
    struct Pair {
        qint32 GatewaySettings::*member;
        Case cases[4];
    };
    const Pair pairs[] = {
        {&GatewaySettings::fCR,
         {{0, "RadioButton1Mac", "RadioButton2Windows", nullptr, 0},
          {2, "RadioButton1Mac", "RadioButton2Windows", nullptr, 1},
          {1, "RadioButton1Mac", "RadioButton2Windows", "RadioButton1Mac", 0},
          {0, "RadioButton1Mac", "RadioButton2Windows", "RadioButton2Windows", 1}}},
        {&GatewaySettings::faccents,
         {{1, "RadioButtonMacRoman", "RadioButtonIsolatin", nullptr, 1},
          {0, "RadioButtonMacRoman", "RadioButtonIsolatin", nullptr, 2},
          {7, "RadioButtonMacRoman", "RadioButtonIsolatin", "RadioButtonMacRoman", 1},
          {1, "RadioButtonMacRoman", "RadioButtonIsolatin", "RadioButtonIsolatin", 2}}},
        {&GatewaySettings::faccentsFichierAPoster,
         {{2, "RadioButtoninMac", "RadioButtonInWin", nullptr, 2},
          {-1, "RadioButtoninMac", "RadioButtonInWin", nullptr, 2},
          {2, "RadioButtoninMac", "RadioButtonInWin", "RadioButtoninMac", 1},
          {1, "RadioButtoninMac", "RadioButtonInWin", "RadioButtonInWin", 2}}},
    };
    for (const Pair& pair : pairs) {
        for (const Case& c : pair.cases) {
            SCOPED_TRACE(std::string(c.upper) + " loaded " + std::to_string(c.loaded));
            app.settings().*pair.member = c.loaded;
            open();
            const bool outside = c.loaded != 0 && c.loaded != 1 && c.loaded != 2;
            if (outside || (pair.member != &GatewaySettings::fCR && c.loaded == 0)) {
                EXPECT_FALSE(radio(c.upper)->isChecked());
                EXPECT_FALSE(radio(c.lower)->isChecked());
            }
            if (c.clicked != nullptr) click(c.clicked);
            pressOk();
            UiTestApp::settle();
            EXPECT_EQ(app.settings().*pair.member, c.stored);
        }
    }
}

TEST_F(PreferencesTest, TypedValuesAreStoredAndLimitedToWhatTheFileHolds) {
    app.settings().fsmtp = "old.example";
    app.settings().fext = ".txt";
    open();
    showPageOf("EditFieldsmtp");
    field("EditFieldsmtp")->selectAll();
    QTest::keyClicks(field("EditFieldsmtp"), QStringLiteral(" smtp.neuf.example "));
    QTest::keyClicks(field("EditFieldpassword"), QString(400, QLatin1Char('p')));
    QTest::sendKeyEvent(QTest::Click, field("EditFieldemail"), Qt::Key_unknown, QStringLiteral("é"),
                        Qt::NoModifier);
    QTest::keyClicks(field("EditFieldemail"), QString(300, QLatin1Char('e')));
    showPageOf("EditFieldext");
    field("EditFieldext")->selectAll();
    QTest::keyClick(field("EditFieldext"), Qt::Key_Delete);
    // Return anywhere acts as "OK".
    QTest::keyClick(field("EditFieldext"), Qt::Key_Return);
    UiTestApp::settle();
    EXPECT_TRUE(window.isNull());

    EXPECT_EQ(app.settings().fsmtp, QByteArray(" smtp.neuf.example "));
    EXPECT_EQ(app.settings().fpassword, QByteArray(Preferences::maxPasswordBytes(), 'p'));
    EXPECT_EQ(app.settings().femail.size(), 255);
    EXPECT_TRUE(
        app.settings().femail.startsWith("\xC3\xA9"
                                         "eee"));
    EXPECT_TRUE(app.settings().fext.isEmpty());
    EXPECT_GT(Preferences::maxPasswordBytes(), 100);
    EXPECT_LE(PasswordVault::protectedSize(Preferences::maxPasswordBytes()), 255);
    EXPECT_GT(PasswordVault::protectedSize(Preferences::maxPasswordBytes() + 1), 255);
    // The longest values were saved, not refused.
    EXPECT_FALSE(settingsFile().isEmpty());
    const QByteArray log = logFile();
    EXPECT_FALSE(log.contains("non enregistr"));
    EXPECT_FALSE(log.contains(QByteArray(20, 'p')));
}

// A plain-text password from an older file may be longer than its protected form can hold: "OK"
// keeps the window open on it rather than have the whole save refused, and it can be shortened.
TEST_F(PreferencesTest, AnOverlongLoadedPasswordKeepsTheWindowOpenUntilShortened) {
    const int limit = Preferences::maxPasswordBytes();
    app.settings().fpassword = QByteArray(limit + 20, 'x');
    app.settings().fsmtp = "avant.example";
    Preferences& w = open();
    field("EditFieldsmtp")->selectAll();
    QTest::keyClicks(field("EditFieldsmtp"), QStringLiteral("apres.example"));
    w.TabPanel1()->setCurrentIndex(2);
    pressOk();
    UiTestApp::settle();
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(w.TabPanel1()->currentIndex(), 0);
    auto* message = w.findChild<QMessageBox*>("refusal");
    ASSERT_NE(message, nullptr);
    message->accept();
    EXPECT_TRUE(settingsFile().isEmpty());
    EXPECT_EQ(app.settings().fsmtp, QByteArray("avant.example"));

    QLineEdit* password = field("EditFieldpassword");
    password->setFocus();
    password->end(false);
    QTest::keyClick(password, Qt::Key_Y);
    EXPECT_EQ(password->text().size(), limit + 20);
    for (int i = 0; i < 20; ++i) QTest::keyClick(password, Qt::Key_Backspace);
    EXPECT_EQ(password->text().size(), limit);
    pressOk();
    UiTestApp::settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(app.settings().fpassword, QByteArray(limit, 'x'));
    EXPECT_EQ(app.settings().fsmtp, QByteArray("apres.example"));
    EXPECT_FALSE(settingsFile().isEmpty());
}

TEST_F(PreferencesTest, OkLooksTheKeyUpAgainThenSavesOnClose) {
    QTemporaryDir keys;
    const int year = QDate::currentDate().year() - 1900;
    QDir(keys.path()).mkdir("Clefs");
    QFile key(keys.filePath(QStringLiteral("Clefs/LABO.%1").arg(year)));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    app.settings().fKeyFolderPath = QFile::encodeName(keys.path());
    open();
    pressOk();
    UiTestApp::settle();
    EXPECT_EQ(app.settings().fdefaultKey, QByteArray("LABO"));
    const QByteArray log = logFile();
    const qsizetype keyLine = log.indexOf("CLEF\tLABO");
    const qsizetype modeLine = log.indexOf("EMISSION MANUELLE");
    ASSERT_GE(keyLine, 0);
    EXPECT_GT(modeLine, keyLine);
    EXPECT_FALSE(settingsFile().isEmpty());
}

// A chosen folder is shown at once and reaches the settings with "OK", together with the rest.
TEST_F(PreferencesTest, FolderChoicesAreShownAndTakeEffectWithOk) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("emission");
    QDir(root.path()).mkpath("reception");
    QDir(root.path()).mkpath("keys/Clefs");
    QDir(root.path()).mkpath("other");
    chooser.answers = {root.filePath("emission"), root.filePath("reception"),
                       root.filePath("keys/Clefs"), QString(), root.filePath("other")};
    const QVariantList before = snapshot(app);
    Preferences& w = open();
    click("PushButtonEmissionChoix");
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminEmission")->text(), root.filePath("emission"));
    click("PushReceptionChoix");
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminReception")->text(), root.filePath("reception"));
    click("PushcheminClefs");
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminClefs")->text(), root.filePath("keys"));
    // Cancelled: nothing changes.
    click("PushcheminClefs");
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminClefs")->text(), root.filePath("keys"));
    EXPECT_EQ(snapshot(app), before) << "nothing reaches the settings before OK";
    // A folder that holds no "Clefs" is taken as it is.
    click("PushcheminClefs");
    EXPECT_EQ(chooser.calls, 5);
    pressOk();
    UiTestApp::settle();
    EXPECT_EQ(app.settings().fTxFolderItems, root.filePath("emission"));
    EXPECT_EQ(app.settings().fRxFolderItems, root.filePath("reception"));
    EXPECT_TRUE(app.settings().fKeyFolderPath.startsWith(QFile::encodeName(root.filePath("other"))));
    EXPECT_TRUE(settingsFile().contains(QFile::encodeName(root.filePath("emission"))));
}

// The program ends while the window is open: the folders chosen in it are not saved, as none of
// its other changes is.
TEST_F(PreferencesTest, FoldersChosenInAWindowThatNeverGotOkAreNotSaved) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("emission");
    chooser.answers = {root.filePath("emission")};
    Preferences& w = open();
    click("PushButtonEmissionChoix");
    w.done(0);
    UiTestApp::settle();
    EXPECT_TRUE(app.settings().fTxFolderItems.isEmpty());
    EXPECT_FALSE(settingsFile().contains(QFile::encodeName(root.filePath("emission"))));
}

// A choice that would have the emission road take a folder the program writes is refused, at the
// choice and at "OK", with a message that names both folders.
TEST_F(PreferencesTest, FolderChoicesThatOverlapAreRefusedNamingBothFolders) {
    QTemporaryDir root;
    const QString documents = app.folders().documents();
    for (const char* name : {"share/Emission/Reception", "share/Reception", "share/Other"})
        QDir(root.path()).mkpath(name);
    struct Case {
        const char* what;
        const char* button;
        QString chosen;
        QString other;
    };
    app.settings().fTxFolderItems = root.filePath("share/Emission");
    app.settings().fRxFolderItems = root.filePath("share/Reception");
    const Case cases[] = {
        {"reception = emission", "PushReceptionChoix", root.filePath("share/Emission"),
         root.filePath("share/Emission")},
        {"reception inside emission", "PushReceptionChoix",
         root.filePath("share/Emission/Reception"), root.filePath("share/Emission")},
        {"emission = reception", "PushButtonEmissionChoix", root.filePath("share/Reception"),
         root.filePath("share/Reception")},
        {"Documents as emission", "PushButtonEmissionChoix", documents, documents},
        {"keys inside emission", "PushcheminClefs", root.filePath("share/Emission/Reception"),
         root.filePath("share/Emission")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooser.answers = {c.chosen};
        Preferences& w = open();
        click(c.button);
        auto* message = w.findChild<QMessageBox*>("refusal");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().contains(c.chosen)) << message->text().toStdString();
        EXPECT_TRUE(message->text().contains(c.other)) << message->text().toStdString();
        message->accept();
        UiTestApp::settle();
        EXPECT_EQ(w.control<QLabel>("StaticTextCheminEmission")->text(),
                  root.filePath("share/Emission"));
        EXPECT_EQ(w.control<QLabel>("StaticTextCheminReception")->text(),
                  root.filePath("share/Reception"));
        pressOk();
        UiTestApp::settle();
        EXPECT_TRUE(window.isNull());
        EXPECT_EQ(app.settings().fTxFolderItems, root.filePath("share/Emission"));
        EXPECT_EQ(app.settings().fRxFolderItems, root.filePath("share/Reception"));
    }

    // Settings that overlap already (a file written by hand): "OK" is refused until mended, and
    // the window stays open on the Dossiers page with every change still in it.
    app.settings().fRxFolderItems = root.filePath("share/Emission/Reception");
    chooser.answers = {root.filePath("share/Reception")};
    Preferences& w = open();
    field("EditFieldsmtp")->setText("smtp.example.test");
    pressOk();
    UiTestApp::settle();
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(w.TabPanel1()->currentIndex(), static_cast<int>(Page::Dossiers));
    auto* message = w.findChild<QMessageBox*>("refusal");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(root.filePath("share/Emission/Reception")));
    message->accept();
    UiTestApp::settle();
    click("PushReceptionChoix");
    pressOk();
    UiTestApp::settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(app.settings().fRxFolderItems, root.filePath("share/Reception"));
    EXPECT_EQ(app.settings().fsmtp, "smtp.example.test");
}

// The folders read at start-up while their share was not mounted yet: the window shows them and
// its save keeps them.
TEST_F(PreferencesTest, MissingFoldersAreShownAndSavedBackAsTheyWere) {
    QTemporaryDir root;
    const QString emission = root.filePath("share/emission");
    const QString reception = root.filePath("share/reception");
    app.settings().fTxFolderItems = emission;
    app.settings().fRxFolderItems = reception;
    app.writeprefs();
    app.readprefs();
    Preferences& w = open();
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminEmission")->text(), emission);
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminReception")->text(), reception);
    pressOk();
    UiTestApp::settle();
    EXPECT_TRUE(settingsFile().contains(QFile::encodeName(emission)));
    EXPECT_TRUE(settingsFile().contains(QFile::encodeName(reception)));
    app.readprefs();
    EXPECT_EQ(app.settings().fTxFolderItems, emission);
    EXPECT_EQ(app.settings().fRxFolderItems, reception);
}

TEST_F(PreferencesTest, AFolderWhosePathIsTooLongIsRefusedWithAMessage) {
    QTemporaryDir root;
    QString deep = root.path();
    while (QFile::encodeName(deep).size() <= 260) deep += QStringLiteral("/dossier-profond");
    ASSERT_TRUE(QDir().mkpath(deep));
    QString fits = root.path();
    while (QFile::encodeName(fits + "/x").size() <= 255) fits += QStringLiteral("/x");
    ASSERT_TRUE(QDir().mkpath(fits));
    app.settings().fTxFolderItems = root.path();
    chooser.answers = {deep, fits};
    Preferences& w = open();
    click("PushButtonEmissionChoix");
    EXPECT_EQ(app.settings().fTxFolderItems, root.path());
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminEmission")->text(), root.path());
    auto* message = w.findChild<QMessageBox*>("refusal");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("255"));
    message->accept();
    EXPECT_TRUE(logFile().contains("Dossier refus"));

    click("PushButtonEmissionChoix");
    EXPECT_EQ(w.control<QLabel>("StaticTextCheminEmission")->text(), fits);
    pressOk();
    UiTestApp::settle();
    EXPECT_EQ(app.settings().fTxFolderItems, fits);
    EXPECT_FALSE(settingsFile().isEmpty());
    EXPECT_FALSE(logFile().contains("non enregistr"));
}

TEST_F(PreferencesTest, TheMenuOpensANewWindowEveryTimeAndEscapeDoesNotClose) {
    installApplicationMenuHandlers(app);
    MenuBar1::instance().item("preferences")->trigger();
    MenuBar1::instance().item("preferences")->trigger();
    QList<Preferences*> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<Preferences*>(top); p != nullptr && p->isVisible()) windows << p;
    ASSERT_EQ(windows.size(), 2);
    EXPECT_NE(windows[0], windows[1]);
    window = windows[0];
    QTest::keyClick(window, Qt::Key_Escape);
    UiTestApp::settle();
    EXPECT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(settingsFile().isEmpty());
}

}  // namespace
