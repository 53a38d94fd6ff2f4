#include "ui/Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QValidator>
#include <variant>

#include "app/App.h"
#include "app/FolderPlaces.h"
#include "app/PasswordVault.h"
#include "app/SettingsFile.h"
#include "ui/MenuBar1.h"
#include "ui/PixelFont.h"

namespace {

using Page = Preferences::Page;

enum class Kind {
    Label,
    PathLabel,
    TextField,
    PasswordField,
    CheckBox,
    RadioButton,
    PushButton,
    Separator,
    GroupBox,
    TabPanel,
};

enum class Style { Normal, Small, Italic, DefaultSize };

// A radio button stands for one value of an integer setting. The upper button of a pair decides
// what is stored: its value when it is ticked, the other value in every other case.
struct Radio {
    qint32 GatewaySettings::*member;
    qint32 value;
    bool upper;
    qint32 otherwise;
};

using Setting =
    std::variant<std::monostate, QByteArray GatewaySettings::*, bool GatewaySettings::*, Radio>;
using Action = void (Preferences::*)();

constexpr int kTextSize = 12;
constexpr int kSmallTextSize = 10;

const char kPathLabelText[] = "Label:";
const char kUnsetFolder[] = "- non défini -";
const char kBesideProgram[] = "Même niveau que l'application";

namespace hint {
const char* const submit =
    "Utilisation du port 587 avec authentification obligatoire pour l'émission des messages "
    "(plus sécurisé)";
const char* const proxy =
    "Cas des établissements de soins équipés d'un proxy morvella assurant le cryptage du "
    "courrier sortant et le décryptage du courrier entrant. L'utilisation d'un proxy limite les "
    "fonctions d'morzorevi (la ventilation des messages reçus dans des dossiers au nom de "
    "l'emetteur, la génération d'un fichier xml de service)";
const char* const proxyQuoted =
    "Lors d'une utilisation derrière un Proxy, permet de gérer les emails arrivant en \"quoted "
    "printable\"";
const char* const inMac =
    "Considère que les fichiers à expédier sont contiennent des accents et sauts de ligne de type "
    "MacOS Roman (cr seul)";
const char* const inWin =
    "Considère que les fichiers à expédier sont fournis avec des accents et sauts de ligne de "
    "type Windows (cr + lf)";
const char* const crMac = "Génère des sauts de ligne de type MacOS Roman (cr seul)";
const char* const crLf = "Génère des sauts de ligne de type Windows (cr + lf)";
const char* const macRoman = "Utilise le jeu de caractère MacRoman pour les caractères accentués";
const char* const isoLatin = "Utilise le jeu de caractère IsoLatin pour les caractères accentués";
const char* const decodeQuoted =
    "Lors du décodage, supposer que les accents sont codés en quoted printable (=xx où xx est de "
    "l'héxadécimal). Utilisation pour un cas spécifique : lors du décryptage par un proxy puis "
    "lors du passage par un serveur de messagerie tranduisant en format 7 bits quoted "
    "printable....";
const char* const perSender = "un dossier par expéditeur sera créé dans le dossier réception.";
const char* const patientCode =
    "La ligne 1 contenant un code patient généralement spécifique à l'emetteur peut-être "
    "optionnellement effacée pour ne pas perturber certains logiciels supposant qu'il s'agit du "
    "code patient du logiciel métier destinataire et non emetteur.";
const char* const line11 =
    "la ligne 11 contient la clef morvella à utiliser pour le cryptage du message sortant afin "
    "que l'adresse de réponse soit correcte. (Spécifique à certain établissements)";
const char* const preHeader =
    "Supprime la préentête de transport précédant les 12 lignes de l'entête hprim et utilise les "
    "informations destinataire pour mettre à jour la ligne 12 (destinataire)";
const char* const xmlNotice =
    "Lors de la réception d'un document, un fichier xml est généré au même niveau pour préciser "
    "des infos sur le document reçu";
const char* const binary =
    "Tous les fichiers sont transmis en binaire donc en pièce jointe cryptée (.mvz), aucune "
    "traduction d'accent n'est possible par ce mode. En réception, les fichiers ne sont pas "
    "extraits dans un dossier mais au premier niveau du dossier de réception ou du sous-dossier "
    "de réception (cas d'une réception ventilée par emetteur)";
const char* const info = "Ajoute un corps de texte crypté contenant des informations sur l'envoi.";
const char* const lzo =
    "Utilise la compression LZO pour les pièces jointes, attention, le correspondant doit être "
    "capable d'utiliser ce mode qui est encore récent.";
const char* const subject =
    "En émission, le nom du fichier est utilisé comme nom de sujet de l'email.";
const char* const monitoring =
    "Le monitoring autorise l'expédition de statistiques au demandeur concernant les temps de "
    "réponse de l'application ainsi que le nombre de messages traités et l'uptime de "
    "l'application";
}  // namespace hint

}  // namespace

// One control: its name, kind, page, caption, place in the window's client area, the setting it
// edits, its hint, the group box it lies in, its text style and its Action handler.
struct Preferences::Row {
    const char* name;
    Kind kind;
    Page page;
    const char* text;
    QRect geometry;
    Setting setting = {};
    const char* hint = nullptr;
    const char* inside = nullptr;
    Style style = Style::Normal;
    Action action = nullptr;
};

namespace {

using P = Preferences;
using V = GatewaySettings;  // the values the rows show and store
constexpr Page M = Page::Messagerie;
constexpr Page D = Page::Dossiers;
constexpr Page A = Page::Automatismes;
constexpr Page T = Page::Traitements;
constexpr Page S = Page::Statistiques;
constexpr Page W = Page::Window;

// Creation order, which is also the keyboard focus order. A control with a caption is wide
// enough for the whole caption at the system font, within the room beside it.
const P::Row kRows[] = {
    {"OKButton1",
     Kind::PushButton,
     W,
     "OK",
     {483, 523, 81, 20},
     {},
     nullptr,
     nullptr,
     Style::Normal,
     &P::OKButton1_Action},
    {"TabPanel1", Kind::TabPanel, W, nullptr, {20, 5, 544, 506}},
    {"EditFieldsmtp", Kind::TextField, M, "", {152, 53, 283, 22}, &V::fsmtp},
    {"StaticText1", Kind::Label, M, "Serveur SMTP :", {48, 53, 100, 20}},
    {"EditFieldpop3", Kind::TextField, M, "", {152, 130, 283, 22}, &V::fpop3},
    {"StaticText2", Kind::Label, M, "Serveur POP3 :", {48, 132, 100, 20}},
    {"EditFieldcomptepop", Kind::TextField, M, "", {152, 183, 154, 25}, &V::fcomptepop3},
    {"EditFieldpassword", Kind::PasswordField, M, "", {152, 232, 154, 25}, &V::fpassword},
    {"EditFieldemail", Kind::TextField, M, "", {152, 272, 283, 22}, &V::femail},
    {"StaticText3", Kind::Label, M, "Adresse email :", {48, 274, 100, 20}},
    {"StaticText4", Kind::Label, M, "Compte POP3 :", {48, 184, 100, 20}},
    {"StaticText5", Kind::Label, M, "Mot de passe : ", {48, 233, 100, 20}},
    {"StaticText6",
     Kind::Label,
     M,
     "(ex : smtp.messagerie.example)",
     {152, 77, 283, 16},
     {},
     nullptr,
     nullptr,
     Style::Small},
    {"StaticText7",
     Kind::Label,
     M,
     "(ex : pop.messagerie.example)",
     {152, 155, 283, 16},
     {},
     nullptr,
     nullptr,
     Style::Small},
    {"StaticText8",
     Kind::Label,
     M,
     "(ex : labo.dupont)",
     {152, 209, 283, 16},
     {},
     nullptr,
     nullptr,
     Style::Small},
    {"StaticText9",
     Kind::Label,
     M,
     "(ex : labo.dupont@messagerie.example)",
     {152, 294, 283, 16},
     {},
     nullptr,
     nullptr,
     Style::Small},
    {"StaticTextCheminEmission", Kind::PathLabel, D, kPathLabelText, {55, 70, 311, 76}},
    {"PushButtonEmissionChoix",
     Kind::PushButton,
     D,
     "Choisir…",
     {378, 70, 98, 20},
     {},
     nullptr,
     nullptr,
     Style::Normal,
     &P::PushButtonEmissionChoix_Action},
    {"StaticTextCheminReception", Kind::PathLabel, D, kPathLabelText, {55, 213, 311, 75}},
    {"PushReceptionChoix",
     Kind::PushButton,
     D,
     "Choisir…",
     {378, 213, 98, 20},
     {},
     nullptr,
     nullptr,
     Style::Normal,
     &P::PushReceptionChoix_Action},
    {"StaticText11", Kind::Label, D, "Chemin des dossiers \"Emission\" :", {33, 41, 222, 24}},
    {"StaticTex30", Kind::Label, D, "Chemin du dossier \"Réception\" :", {33, 184, 222, 24}},
    {"Separator1", Kind::Separator, D, nullptr, {33, 168, 518, 4}},
    {"CheckAutoSend",
     Kind::CheckBox,
     A,
     "Activer l'emission automatique",
     {48, 73, 212, 20},
     &V::fAutoSendAtLaunch},
    {"StaticText10", Kind::Label, A, "A l'ouverture de l'application :", {33, 43, 246, 22}},
    {"CheckAutoReceive",
     Kind::CheckBox,
     A,
     "Activer la réception automatique",
     {292, 73, 253, 20},
     &V::fAutoReceiveAtLaunch},
    {"CheckBoxCrypted", Kind::CheckBox, M, "Crypté", {324, 237, 80, 20}, &V::fCheckBoxCrypted},
    {"Separator2", Kind::Separator, A, nullptr, {20, 99, 544, 3}},
    {"CheckBoxAuth", Kind::CheckBox, M, "Authentification", {152, 98, 121, 20}, &V::fCheckBoxAuth},
    {"StaticText16",
     Kind::Label,
     M,
     "(requis par certains serveurs smtp)",
     {281, 100, 283, 16},
     {},
     nullptr,
     nullptr,
     Style::Small},
    {"CheckBoxmonitoringOK",
     Kind::CheckBox,
     S,
     "Autoriser le monitoring distant",
     {37, 79, 214, 15},
     &V::fmonitoringOK,
     hint::monitoring},
    {"CheckBoxopenstatatlaunch",
     Kind::CheckBox,
     S,
     "Ouvrir automatiquement la fenêtre de statistiques",
     {37, 47, 379, 20},
     &V::fOpenStatAtLaunch},
    {"StaticText12", Kind::Label, T, "VQS :", {33, 190, 33, 22}},
    {"CheckAFNORVQS",
     Kind::CheckBox,
     T,
     "Accusés via identifiants AFNOR VQS",
     {313, 198, 240, 21},
     &V::fAutoAFNORVQS},
    {"CheckBoxHPRIM",
     Kind::CheckBox,
     T,
     "Décodage HPRIM",
     {44, 360, 126, 18},
     &V::fCheckBoxHPRIM,
     nullptr,
     nullptr,
     Style::Normal,
     &P::CheckBoxHPRIM_Action},
    {"EditFieldClefHprim", Kind::TextField, T, "", {248, 358, 167, 25}, &V::fClefHPRIM},
    {"StaticText13", Kind::Label, T, "Clef H' :", {196, 359, 48, 20}},
    {"Separator4", Kind::Separator, T, nullptr, {20, 332, 544, 2}},
    {"EditFieldDestImpose", Kind::TextField, T, "", {169, 229, 292, 21}, &V::fDestHPRIM},
    {"StaticText14", Kind::Label, T, "Imposer destinataire :", {33, 230, 132, 20}},
    {"StaticText15",
     Kind::Label,
     T,
     "(si vide (réglage VQS), le destinataire est composé avec le nom du dossier emetteur)",
     {33, 251, 516, 20},
     {},
     nullptr,
     nullptr,
     Style::Italic},
    {"CheckBoxTxPJ",
     Kind::CheckBox,
     T,
     "Forcer transfert binaire en Pièce jointes",
     {44, 425, 278, 18},
     &V::fCheckBoxTxPJ,
     hint::binary,
     nullptr,
     Style::Normal,
     &P::CheckBoxTxPJ_Action},
    {"CheckBox1DossierParExp",
     Kind::CheckBox,
     T,
     "Un dossier par Expéditeur (VQS)",
     {70, 197, 220, 24},
     &V::f1dossierParExp,
     hint::perSender},
    {"Separator3", Kind::Separator, T, nullptr, {20, 218, 544, 3}},
    {"Separator5", Kind::Separator, T, nullptr, {20, 388, 544, 2}},
    {"CheckBoxFxNevora",
     Kind::CheckBox,
     T,
     "Fonctionnement spécifique ZQ Nevora",
     {44, 308, 251, 18},
     &V::fFxNevora,
     nullptr,
     nullptr,
     Style::Normal,
     &P::CheckBoxFxNevora_Action},
    {"StaticText17", Kind::Label, T, "Comportement Nevora :", {33, 285, 246, 22}},
    {"StaticText18", Kind::Label, T, "Comportement Passerelle H' :", {33, 332, 246, 22}},
    {"Separator6", Kind::Separator, T, nullptr, {20, 277, 544, 2}},
    {"StaticText19", Kind::Label, T, "Comportement Spécial :", {29, 402, 246, 22}},
    {"CheckBoxTxTXTouMVZ",
     Kind::CheckBox,
     T,
     ".txt en corps de message, le reste en .mvz (pj cryptées)",
     {44, 448, 360, 20},
     &V::fTxTXTouMVZ},
    {"GroupBox1", Kind::GroupBox, T, "Décodage", {305, 35, 119, 80}},
    {"RadioButton1Mac",
     Kind::RadioButton,
     T,
     "CR Mac",
     {321, 59, 66, 20},
     Radio{&V::fCR, 0, true, 1},
     hint::crMac,
     "GroupBox1"},
    {"RadioButton2Windows",
     Kind::RadioButton,
     T,
     "CR LF",
     {321, 91, 80, 20},
     Radio{&V::fCR, 1, false, 0},
     hint::crLf,
     "GroupBox1"},
    {"CheckBoxKSW",
     Kind::CheckBox,
     T,
     "Générer XML",
     {414, 412, 122, 20},
     &V::fgenererxmlksw,
     hint::xmlNotice},
    {"GroupBox2", Kind::GroupBox, T, "Accents", {437, 35, 117, 80}},
    {"RadioButtonMacRoman",
     Kind::RadioButton,
     T,
     "MacRoman",
     {445, 56, 91, 20},
     Radio{&V::faccents, 1, true, 2},
     hint::macRoman,
     "GroupBox2"},
    {"RadioButtonIsolatin",
     Kind::RadioButton,
     T,
     "IsoLatin",
     {445, 88, 91, 20},
     Radio{&V::faccents, 2, false, 1},
     hint::isoLatin,
     "GroupBox2"},
    {"Separator7", Kind::Separator, T, nullptr, {279, 41, 14, 85}},
    {"CheckBoxcryptoproxy",
     Kind::CheckBox,
     M,
     "Cryptage assuré par un proxy morvella d'établissement",
     {48, 335, 397, 25},
     &V::fproxymorvella,
     hint::proxy,
     nullptr,
     Style::Normal,
     &P::CheckBoxcryptoproxy_Action},
    {"CheckBoxLZO", Kind::CheckBox, T, "Compression LZO", {414, 436, 140, 20}, &V::fLZO, hint::lzo},
    {"Separator8", Kind::Separator, T, nullptr, {20, 190, 544, 3}},
    {"GroupBox3", Kind::GroupBox, T, "Fichier en entrée", {29, 35, 122, 80}},
    {"RadioButtoninMac",
     Kind::RadioButton,
     T,
     "Mac",
     {45, 59, 66, 20},
     Radio{&V::faccentsFichierAPoster, 1, true, 2},
     hint::inMac,
     "GroupBox3"},
    {"RadioButtonInWin",
     Kind::RadioButton,
     T,
     "IsoLatin",
     {45, 91, 80, 20},
     Radio{&V::faccentsFichierAPoster, 2, false, 1},
     hint::inWin,
     "GroupBox3"},
    {"CheckBoxprehprim",
     Kind::CheckBox,
     T,
     "Gérer Préentête H'",
     {427, 358, 133, 18},
     &V::fprehprim,
     hint::preHeader,
     nullptr,
     Style::Normal,
     &P::CheckBoxprehprim_Action},
    {"quotedprintable",
     Kind::CheckBox,
     M,
     "Quoted Printable",
     {48, 362, 146, 20},
     &V::fquotedprintable,
     hint::proxyQuoted,
     nullptr,
     Style::DefaultSize},
    {"Separator9", Kind::Separator, T, nullptr, {295, 285, 14, 41}},
    {"CheckBoxClefLigne11",
     Kind::CheckBox,
     T,
     "Clef indiquée ligne 11",
     {314, 302, 212, 24},
     &V::fClefLigne11,
     hint::line11},
    {"CheckBoxInfo",
     Kind::CheckBox,
     T,
     "Infos",
     {327, 425, 74, 18},
     &V::fcheckboxinfo,
     hint::info,
     nullptr,
     Style::Normal,
     &P::CheckBoxInfo_Action},
    {"CheckBoxEffacerCodePatient",
     Kind::CheckBox,
     T,
     "Effacer code patient en ligne 1",
     {314, 283, 212, 24},
     &V::fdeletecodepatient,
     hint::patientCode},
    {"CheckBoxquotedprintable",
     Kind::CheckBox,
     T,
     "Quoted Printable",
     {321, 120, 212, 24},
     &V::fdecodequotedprintable,
     hint::decodeQuoted},
    {"CheckBoxSubmit",
     Kind::CheckBox,
     M,
     "SMTP Submit",
     {451, 54, 106, 20},
     &V::fPrefsubmit,
     hint::submit,
     nullptr,
     Style::Normal,
     &P::CheckBoxSubmit_Action},
    {"Separator10", Kind::Separator, D, nullptr, {33, 291, 518, 4}},
    {"StaticTex301",
     Kind::Label,
     D,
     "Chemin d'accès au dossier des \"clefs\" Morvella :",
     {33, 300, 300, 24}},
    {"StaticTextCheminClefs", Kind::PathLabel, D, kPathLabelText, {55, 336, 311, 75}},
    {"PushcheminClefs",
     Kind::PushButton,
     D,
     "Choisir…",
     {378, 336, 98, 20},
     {},
     nullptr,
     nullptr,
     Style::Normal,
     &P::PushcheminClefs_Action},
    {"CheckBoxNFichierSujet",
     Kind::CheckBox,
     T,
     "Nom du fichier comme sujet",
     {45, 480, 278, 18},
     &V::fNFichierSujet,
     hint::subject,
     nullptr,
     Style::Normal,
     &P::CheckBoxNFichierSujet_Action},
    {"EditFieldext", Kind::TextField, T, "", {473, 156, 72, 21}, &V::fext},
    {"StaticText141", Kind::Label, T, "Extension fichiers reçus :", {305, 156, 160, 20}},
};

const char* const kPageCaptions[] = {"Messagerie", "Dossiers", "Automatismes", "Traitements",
                                     "Statistiques"};

const P::Row* findRow(const QString& name) {
    for (const P::Row& row : kRows)
        if (name == QLatin1String(row.name)) return &row;
    return nullptr;
}

QFont fontOf(Style style) {
    switch (style) {
        case Style::Small:
            return systemFontOfPixels(kSmallTextSize);
        case Style::Italic: {
            QFont font = systemFontOfPixels(kTextSize);
            font.setItalic(true);
            return font;
        }
        case Style::DefaultSize:
            return QApplication::font();
        case Style::Normal:
            break;
    }
    return systemFontOfPixels(kTextSize);
}

// Refuses any edit that would make the text longer, in bytes, than its stored form can hold.
// A text that was loaded longer than that may still be shortened. Installed once the field has
// its loaded text.
class ByteLimit : public QValidator {
public:
    ByteLimit(int maxBytes, QLineEdit* field)
        : QValidator(field), maxBytes_(maxBytes), currentBytes_(field->text().toUtf8().size()) {
        connect(field, &QLineEdit::textChanged, this,
                [this](const QString& text) { currentBytes_ = text.toUtf8().size(); });
    }
    State validate(QString& input, int&) const override {
        const qsizetype bytes = input.toUtf8().size();
        return bytes <= maxBytes_ || bytes <= currentBytes_ ? Acceptable : Invalid;
    }

private:
    int maxBytes_;
    qsizetype currentBytes_;
};

int maxBytesOf(const P::Row& row) {
    return row.kind == Kind::PasswordField ? Preferences::maxPasswordBytes()
                                           : Preferences::maxTextBytes();
}

QWidget* newWidget(const P::Row& row, QWidget* parent) {
    const QString text = row.text != nullptr ? QString::fromUtf8(row.text) : QString();
    switch (row.kind) {
        case Kind::Label:
        case Kind::PathLabel: {
            auto* label = new QLabel(text, parent);
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setAlignment(Qt::AlignLeft |
                                (row.kind == Kind::PathLabel ? Qt::AlignTop : Qt::AlignVCenter));
            label->setWordWrap(row.kind == Kind::PathLabel);
            return label;
        }
        case Kind::TextField:
        case Kind::PasswordField: {
            auto* field = new QLineEdit(parent);
            field->setFrame(true);
            if (row.kind == Kind::PasswordField) field->setEchoMode(QLineEdit::Password);
            return field;
        }
        case Kind::CheckBox:
            return new QCheckBox(text, parent);
        case Kind::RadioButton:
            return new QRadioButton(text, parent);
        case Kind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Return belongs to "OK" wherever the focus is.
            button->setAutoDefault(false);
            return button;
        }
        case Kind::Separator: {
            auto* line = new QFrame(parent);
            const bool vertical = row.geometry.height() > row.geometry.width();
            line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
        case Kind::GroupBox:
            return new QGroupBox(text, parent);
        case Kind::TabPanel: {
            auto* panel = new QTabWidget(parent);
            // The pages stay empty: every control lies on the window itself, at its own place,
            // and is shown while its page is selected.
            for (const char* caption : kPageCaptions)
                panel->addTab(new QWidget(panel), QString::fromUtf8(caption));
            return panel;
        }
    }
    return nullptr;
}

bool fitsBytes(const QString& path, int maxBytes) {
    return QFile::encodeName(path).size() <= maxBytes;
}

}  // namespace

// ---- Limits ----

int Preferences::maxTextBytes() {
    return SettingsFile::kMaxTextBytes;
}

int Preferences::maxPasswordBytes() {
    return static_cast<int>(PasswordVault::maxPasswordBytes(SettingsFile::kMaxTextBytes));
}

int Preferences::maxFolderBytes() {
    return SettingsFile::kMaxTextBytes;
}

// The key lookup ends the stored path with "/".
int Preferences::maxKeyFolderBytes() {
    return SettingsFile::kMaxTextBytes - 1;
}

// ---- Opening ----

Preferences::FolderChooser Preferences::platformFolderChooser() {
    return [](QWidget* parent) { return QFileDialog::getExistingDirectory(parent); };
}

Preferences* Preferences::openFor(App& app, FolderChooser chooser) {
    auto* window = new Preferences(app, std::move(chooser));
    window->show();
    return window;
}

Preferences::Preferences(App& app, FolderChooser chooser, QWidget* parent)
    : QDialog(parent), app_(&app), chooser_(std::move(chooser)) {
    Layout();
    CreateControls();
    Event_Open();
}

QStringList Preferences::controlNames() {
    QStringList names;
    for (const Row& row : kRows) names << QString::fromLatin1(row.name);
    return names;
}

Preferences::Page Preferences::pageOf(const QString& name) {
    const Row* row = findRow(name);
    return row != nullptr ? row->page : Page::Window;
}

QTabWidget* Preferences::TabPanel1() const {
    return control<QTabWidget>(QStringLiteral("TabPanel1"));
}

QPushButton* Preferences::OKButton1() const {
    return control<QPushButton>(QStringLiteral("OKButton1"));
}

void Preferences::Layout() {
    setObjectName(QStringLiteral("Preferences"));
    setWindowTitle(QStringLiteral("Préférences"));
    // A movable modal dialog with a minimize button, no close box and no zoom box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint);
    setModal(true);
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    MenuBar1::instance().addShortcutsTo(*this);
}

void Preferences::CreateControls() {
    for (const Row& row : kRows) createControl(row);
    OKButton1()->setDefault(true);
    control(QStringLiteral("CheckBoxTxTXTouMVZ"))->setEnabled(false);
    connect(TabPanel1(), &QTabWidget::currentChanged, this, &Preferences::showPage);
    TabPanel1()->setCurrentIndex(0);
    showPage(0);
}

void Preferences::createControl(const Row& row) {
    QWidget* parent = this;
    QRect geometry = row.geometry;
    if (row.inside != nullptr) {
        parent = control(QString::fromLatin1(row.inside));
        geometry.translate(-parent->x(), -parent->y());
    }
    QWidget* widget = newWidget(row, parent);
    widget->setObjectName(QString::fromLatin1(row.name));
    widget->setFont(fontOf(row.style));
    widget->setGeometry(geometry);
    if (row.hint != nullptr) widget->setToolTip(QString::fromUtf8(row.hint));
    if (row.action != nullptr) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // clicked: the user's click only, never a state given by the program.
        connect(button, &QAbstractButton::clicked, this,
                [this, action = row.action] { (this->*action)(); });
    }
    controls_.insert(widget->objectName(), widget);
}

// The controls of the selected page are shown, the others hidden.
void Preferences::showPage(int index) {
    for (const Row& row : kRows) {
        if (row.page == Page::Window || row.inside != nullptr) continue;
        QWidget* widget = control(QString::fromLatin1(row.name));
        widget->setVisible(static_cast<int>(row.page) == index && shownOnItsPage(widget));
    }
}

bool Preferences::shownOnItsPage(const QWidget* widget) const {
    if (widget->objectName() == QLatin1String("quotedprintable"))
        return ticked("CheckBoxcryptoproxy");
    return true;
}

// ---- Loading ----

void Preferences::Event_Open() {
    if (!app_.isNull()) {
        chosenTx_ = app_->settings().fTxFolderItems;
        chosenRx_ = app_->settings().fRxFolderItems;
        chosenKeys_ = app_->settings().fKeyFolderPath;
    }
    updateMessagerieField();
    UpdateRxTxFoldersFields();
    updateAutomatismesFields();
    UpdateInterfaceFields();
}

void Preferences::updateMessagerieField() {
    std::vector<const char*> names;
    for (const Row& row : kRows)
        if (row.page == Page::Messagerie) names.push_back(row.name);
    loadRows(names);
    enabledisablequoted();
}

void Preferences::UpdateRxTxFoldersFields() {
    if (app_.isNull()) return;
    const auto shown = [](const QString& folder) {
        return folder.isEmpty() ? QString::fromUtf8(kUnsetFolder) : folder;
    };
    control<QLabel>(QStringLiteral("StaticTextCheminEmission"))->setText(shown(chosenTx_));
    control<QLabel>(QStringLiteral("StaticTextCheminReception"))->setText(shown(chosenRx_));
    control<QLabel>(QStringLiteral("StaticTextCheminClefs"))
        ->setText(chosenKeys_.isEmpty() ? QString::fromUtf8(kBesideProgram)
                                        : QFile::decodeName(chosenKeys_));
}

// The Automatismes and Traitements pages, and the monitoring box of the Statistiques page.
void Preferences::updateAutomatismesFields() {
    std::vector<const char*> names;
    for (const Row& row : kRows)
        if (row.page == Page::Automatismes || row.page == Page::Traitements)
            names.push_back(row.name);
    names.push_back("CheckBoxmonitoringOK");
    loadRows(names);
}

void Preferences::UpdateInterfaceFields() {
    loadRows({"CheckBoxopenstatatlaunch"});
}

void Preferences::enabledisablequoted() {
    QWidget* quoted = control(QStringLiteral("quotedprintable"));
    quoted->setVisible(TabPanel1()->currentIndex() == static_cast<int>(Page::Messagerie) &&
                       shownOnItsPage(quoted));
}

void Preferences::loadRows(const std::vector<const char*>& names) {
    if (app_.isNull()) return;
    const GatewaySettings& settings = app_->settings();
    for (const char* name : names) {
        const Row& row = *findRow(QString::fromLatin1(name));
        QWidget* widget = control(QString::fromLatin1(row.name));
        if (const auto* text = std::get_if<QByteArray GatewaySettings::*>(&row.setting)) {
            auto* field = qobject_cast<QLineEdit*>(widget);
            const QByteArray& bytes = settings.*(*text);
            field->setText(QString::fromUtf8(bytes));
            loadedBytes_.insert(field->objectName(), bytes);
            loadedText_.insert(field->objectName(), field->text());
            delete field->validator();
            field->setValidator(new ByteLimit(maxBytesOf(row), field));
        } else if (const auto* flag = std::get_if<bool GatewaySettings::*>(&row.setting)) {
            qobject_cast<QAbstractButton*>(widget)->setChecked(settings.*(*flag));
        } else if (const auto* radio = std::get_if<Radio>(&row.setting)) {
            // Without the pair's exclusion, so that a value outside the pair unticks both.
            auto* button = qobject_cast<QAbstractButton*>(widget);
            button->setAutoExclusive(false);
            button->setChecked(settings.*(radio->member) == radio->value);
            button->setAutoExclusive(true);
        }
    }
}

// ---- Storing ----

void Preferences::OKButton1_Action() {
    if (app_.isNull()) return;
    // A value the settings file cannot hold would have the whole save refused: the window stays
    // open on that field instead, with every other change still in it.
    for (const Row& row : kRows) {
        if (!std::holds_alternative<QByteArray GatewaySettings::*>(row.setting)) continue;
        const int limit = maxBytesOf(row);
        if (textToStore(row).size() <= limit) continue;
        TabPanel1()->setCurrentIndex(static_cast<int>(row.page));
        control(QString::fromLatin1(row.name))->setFocus();
        showRefusal(
            QStringLiteral("Ce champ est trop long pour être enregistré : %1 octets au plus.")
                .arg(limit));
        return;
    }
    if (refusedPlaces(withChosenFolders())) {
        TabPanel1()->setCurrentIndex(static_cast<int>(Page::Dossiers));
        return;
    }
    for (const Row& row : kRows) storeRow(row);
    GatewaySettings& settings = app_->settings();
    settings.fTxFolderItems = chosenTx_;
    settings.fRxFolderItems = chosenRx_;
    settings.fKeyFolderPath = chosenKeys_;
    app_->SetDefaultKey();
    app_->emissionFolderUsable();
    accept();
}

GatewaySettings Preferences::withChosenFolders() const {
    GatewaySettings settings = app_->settings();
    settings.fTxFolderItems = chosenTx_;
    settings.fRxFolderItems = chosenRx_;
    settings.fKeyFolderPath = chosenKeys_;
    return settings;
}

bool Preferences::refusedPlaces(const GatewaySettings& settings) {
    const std::optional<FolderPlaces::Clash> clash =
        FolderPlaces::emissionClash(settings, app_->folders().documents());
    if (!clash) return false;
    showRefusal(QStringLiteral("Ce choix de dossiers ne peut pas être retenu.\n") + clash->text());
    return true;
}

// An untouched field gives back exactly the bytes it was loaded with.
QByteArray Preferences::textToStore(const Row& row) const {
    const QString name = QString::fromLatin1(row.name);
    const QString shown = control<QLineEdit>(name)->text();
    return shown == loadedText_.value(name) ? loadedBytes_.value(name) : shown.toUtf8();
}

void Preferences::storeRow(const Row& row) {
    GatewaySettings& settings = app_->settings();
    QWidget* widget = control(QString::fromLatin1(row.name));
    if (const auto* text = std::get_if<QByteArray GatewaySettings::*>(&row.setting)) {
        settings.*(*text) = textToStore(row);
    } else if (const auto* flag = std::get_if<bool GatewaySettings::*>(&row.setting)) {
        settings.*(*flag) = qobject_cast<QAbstractButton*>(widget)->isChecked();
    } else if (const auto* radio = std::get_if<Radio>(&row.setting)) {
        if (!radio->upper) return;
        const bool upperTicked = qobject_cast<QAbstractButton*>(widget)->isChecked();
        settings.*(radio->member) = upperTicked ? radio->value : radio->otherwise;
    }
}

void Preferences::done(int result) {
    if (!closed_) {
        closed_ = true;
        Event_Close();
    }
    QDialog::done(result);
}

void Preferences::Event_Close() {
    if (!app_.isNull()) app_->writeprefs();
}

// ---- Folders ----

QString Preferences::chooseFolder(int maxBytes, bool holderOfClefs) {
    const QString chosen = chooser_ ? chooser_(this) : QString();
    if (chosen.isEmpty()) return {};
    QString folder = QFileInfo(chosen).absoluteFilePath();
    if (holderOfClefs && QFileInfo(folder).fileName() == QLatin1String("Clefs")) {
        // The setting names the folder that holds "Clefs".
        folder = QFileInfo(folder).absolutePath();
    }
    if (!fitsBytes(folder, maxBytes)) {
        refuseFolder(folder);
        return {};
    }
    return folder;
}

void Preferences::refuseFolder(const QString& folder) {
    if (!app_.isNull())
        app_->AppendLogFile("ATTENTION\tDossier refusé : chemin trop long\t" + logField(folder));
    showRefusal(
        QStringLiteral("Ce dossier ne peut pas être retenu : son chemin dépasse %1 octets.\n%2")
            .arg(SettingsFile::kMaxTextBytes)
            .arg(folder));
}

void Preferences::showRefusal(const QString& text) {
    auto* message = new QMessageBox(QMessageBox::Warning, QStringLiteral("Préférences"), text,
                                    QMessageBox::Ok, this);
    message->setObjectName(QStringLiteral("refusal"));
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

// A chosen folder is checked against the other folders as chosen, and kept in the window until
// "OK" stores it with the rest.
void Preferences::PushButtonEmissionChoix_Action() {
    const QString folder = chooseFolder(maxFolderBytes(), false);
    if (folder.isEmpty() || app_.isNull()) return;
    GatewaySettings settings = withChosenFolders();
    settings.fTxFolderItems = folder;
    if (refusedPlaces(settings)) return;
    chosenTx_ = folder;
    UpdateRxTxFoldersFields();
}

void Preferences::PushReceptionChoix_Action() {
    const QString folder = chooseFolder(maxFolderBytes(), false);
    if (folder.isEmpty() || app_.isNull()) return;
    GatewaySettings settings = withChosenFolders();
    settings.fRxFolderItems = folder;
    if (refusedPlaces(settings)) return;
    chosenRx_ = folder;
    UpdateRxTxFoldersFields();
}

void Preferences::PushcheminClefs_Action() {
    const QString folder = chooseFolder(maxKeyFolderBytes(), true);
    if (folder.isEmpty() || app_.isNull()) return;
    GatewaySettings settings = withChosenFolders();
    settings.fKeyFolderPath = QFile::encodeName(folder);
    if (refusedPlaces(settings)) return;
    chosenKeys_ = QFile::encodeName(folder);
    UpdateRxTxFoldersFields();
}

// ---- Interlocks ----

QCheckBox* Preferences::box(const char* name) const {
    return control<QCheckBox>(QString::fromLatin1(name));
}

bool Preferences::ticked(const char* name) const {
    return box(name)->isChecked();
}

void Preferences::untick(const char* name) {
    box(name)->setChecked(false);
}

// HPRIM decoding and forced binary transfer exclude each other.
void Preferences::uncheckWhenHprimAndBinary(const char* toUntick) {
    if (ticked("CheckBoxTxPJ") && ticked("CheckBoxHPRIM")) untick(toUntick);
}

void Preferences::CheckBoxHPRIM_Action() {
    uncheckWhenHprimAndBinary("CheckBoxTxPJ");
}

void Preferences::CheckBoxTxPJ_Action() {
    uncheckWhenHprimAndBinary("CheckBoxHPRIM");
}

void Preferences::CheckBoxprehprim_Action() {
    uncheckWhenHprimAndBinary("CheckBoxTxPJ");
}

void Preferences::CheckBoxInfo_Action() {
    uncheckWhenHprimAndBinary("CheckBoxHPRIM");
}

void Preferences::CheckBoxNFichierSujet_Action() {
    uncheckWhenHprimAndBinary("CheckBoxHPRIM");
}

void Preferences::CheckBoxFxNevora_Action() {
    if (!ticked("CheckBoxFxNevora")) return;
    for (const char* name :
         {"CheckBoxTxPJ", "CheckBoxHPRIM", "CheckBox1DossierParExp", "CheckAFNORVQS"})
        untick(name);
}

void Preferences::CheckBoxSubmit_Action() {
    if (ticked("CheckBoxSubmit")) box("CheckBoxAuth")->setChecked(true);
}

void Preferences::CheckBoxcryptoproxy_Action() {
    enabledisablequoted();
}
