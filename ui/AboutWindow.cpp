#include "ui/AboutWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

#include "BuildSettings.h"
#include "app/App.h"
#include "ui/MenuBar1.h"
#include "ui/PixelFont.h"
#include "ui/WindowControls.h"

namespace {

constexpr int kTextSize = 12;

const char* const kDescription =
    "Cette application permet de surveiller une série de dossiers, d'en crypter puis poster le "
    "contenu aux destinataires associés aux dossiers. Elle permet également de relever une boite "
    "aux lettre, de décrypter les messages et de les mettre à disposition dans un dossier au choix "
    "de l'utilisateur.";

QLabel* newLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(systemFontOfPixels(kTextSize));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

}  // namespace

bool AboutWindow::openFor(App& app) {
    return openOrBringToFront(
        app.aboutWindowOpen(), app.aboutWindow(), [&app] { return new AboutWindow(app); },
        [&app](QWidget* box) { app.aboutWindowOpened(box); });
}

AboutWindow::AboutWindow(App& app, QWidget* parent) : QWidget(parent), app_(&app) {
    Layout();
    CreateControls();
    Event_Open();
}

void AboutWindow::Layout() {
    setObjectName(QStringLiteral("AboutWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("À propos de Zorevi Morvella"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);
    // The menu bar's commands (Quit above all) reach this window too.
    MenuBar1::instance().addShortcutsTo(*this);
}

void AboutWindow::CreateControls() {
    _CreateControls0();
}

void AboutWindow::_CreateControls0() {
    staticText1_ = newLabel(this, QStringLiteral("StaticText1"), QStringLiteral("Zorevi Morvella"),
                            {50, 14, 226, 20});
    QFont bold = staticText1_->font();
    bold.setBold(true);
    staticText1_->setFont(bold);

    staticText3_ = newLabel(this, QStringLiteral("StaticText3"), {}, {20, 38, 310, 20});

    staticText4_ = newLabel(this, QStringLiteral("StaticText4"), QString::fromUtf8(kDescription),
                            {20, 88, 310, 95});
    staticText4_->setWordWrap(true);

    const QUrl site(QString::fromUtf8(BuildSettings::kWebSite));
    staticText5_ = newLabel(this, QStringLiteral("StaticText5"), site.host(), {20, 184, 310, 20});
    QFont underlined = staticText5_->font();
    underlined.setUnderline(true);
    staticText5_->setFont(underlined);
    QPalette palette = staticText5_->palette();
    palette.setColor(QPalette::WindowText, QColor(29, 0, 255));
    staticText5_->setPalette(palette);
    staticText5_->setCursor(Qt::PointingHandCursor);
    staticText5_->installEventFilter(this);
}

void AboutWindow::Event_Open() {
    staticText3_->setText(QString::fromUtf8(BuildSettings::kLongVersion));
}

void AboutWindow::Event_Close() {
    if (!app_.isNull()) app_->aboutWindowClosed();
}

bool AboutWindow::StaticText5_MouseDown() {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(BuildSettings::kWebSite)));
    return true;
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == staticText5_ && event->type() == QEvent::MouseButtonPress)
        return StaticText5_MouseDown();
    return QWidget::eventFilter(watched, event);
}

void AboutWindow::closeEvent(QCloseEvent* event) {
    Event_Close();
    event->accept();
}
