#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include "BuildSettings.h"
#include "app/App.h"
#include "app/Window1.h"
#include "ui/MenuBar1.h"
#include "ui/PixelFont.h"
#include "ui/WindowControls.h"

namespace {

constexpr int kTextSize = 12;
constexpr int kLogTextSize = 9;
constexpr int kVersionTextSize = 11;

QPushButton* newButton(QWidget* parent, const QString& name, const QString& caption,
                       const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setFont(systemFontOfPixels(kTextSize));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QPlainTextEdit* newLogView(QWidget* parent, const QRect& geometry) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(QStringLiteral("logfield"));
    view->setFont(systemFontOfPixels(kLogTextSize));
    view->setGeometry(geometry);
    view->setReadOnly(true);
    view->setFrameShape(QFrame::StyledPanel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setTabChangesFocus(false);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    view->setPalette(palette);
    return view;
}

}  // namespace

MainWindow::MainWindow(App& app, Window1& controller, QWidget* parent)
    : QMainWindow(parent), app_(app), controller_(controller) {
    Layout();
    CreateControls();
    AddMenuHandlers();
    followController();
    Event_Open();
}

QString MainWindow::versionText() {
    return QString::fromUtf8(BuildSettings::kShortVersion) + QStringLiteral(" pr devav");
}

void MainWindow::Layout() {
    setObjectName(QStringLiteral("Window1"));
    MenuBar1::instance().attachTo(*this);
    setWindowTitle(QStringLiteral("Zorevi Morvella"));
    // Close box and minimize box, no zoom box; the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    area_ = new QWidget(this);
    area_->setObjectName(QStringLiteral("area"));
    area_->setFixedSize(kWidth, kHeight);
    setCentralWidget(area_);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::CreateControls() {
    _CreateControls0();
}

void MainWindow::_CreateControls0() {
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment right = Qt::AlignRight;
    pushButton1_ = newButton(area_, QStringLiteral("PushButton1"),
                             QStringLiteral("Emission Manuelle"), QRect(449, 13, 153, 20));
    connect(pushButton1_, &QPushButton::clicked, this,
            [this] { controller_.PushButton1_Action(); });
    logfield_ = newLogView(area_, QRect(20, 83, 582, 227));
    staticText1_ = newLabel(area_, QStringLiteral("StaticText1"), QStringLiteral("Emis :"),
                            {22, 34, 48, 20}, right);
    statictextsentcount_ = newLabel(area_, QStringLiteral("statictextsentcount"),
                                    QStringLiteral("0"), {82, 34, 88, 20}, left);
    pushButton2_ = newButton(area_, QStringLiteral("PushButton2"),
                             QStringLiteral("Réception Manuelle"), QRect(449, 45, 153, 20));
    connect(pushButton2_, &QPushButton::clicked, this,
            [this] { controller_.PushButton2_Action(); });
    staticText3_ = newLabel(area_, QStringLiteral("StaticText3"), QStringLiteral("Reçus :"),
                            {22, 52, 48, 20}, right);
    statictextreceivecount_ = newLabel(area_, QStringLiteral("statictextreceivecount"),
                                       QStringLiteral("0"), {82, 52, 88, 20}, left);
    staticTextSentLast_ =
        newLabel(area_, QStringLiteral("StaticTextSentLast"), {}, {292, 34, 100, 20}, left);
    staticTextReceivelast_ =
        newLabel(area_, QStringLiteral("StaticTextReceivelast"), {}, {292, 52, 100, 20}, left);

    checkboxdebug_ = new QCheckBox(QStringLiteral("Mode debug"), area_);
    checkboxdebug_->setObjectName(QStringLiteral("checkboxdebug"));
    QFont italic = systemFontOfPixels(kTextSize);
    italic.setItalic(true);
    checkboxdebug_->setFont(italic);
    checkboxdebug_->setGeometry(20, 322, 163, 20);
    checkboxdebug_->setChecked(false);
    connect(checkboxdebug_, &QCheckBox::clicked, this,
            [this](bool checked) { controller_.checkboxdebug_Action(checked); });

    separator1_ = new QFrame(area_);
    separator1_->setObjectName(QStringLiteral("Separator1"));
    separator1_->setFrameShape(QFrame::HLine);
    separator1_->setFrameShadow(QFrame::Sunken);
    separator1_->setGeometry(-1, 4, 627, 4);

    staticText2_ = newLabel(area_, QStringLiteral("StaticText2"),
                            QStringLiteral("Dernière relève :"), {182, 52, 100, 20}, right);
    staticText4_ = newLabel(area_, QStringLiteral("StaticText4"), QStringLiteral("Dernier Check :"),
                            {182, 34, 100, 20}, right);
    staticTextversion_ = newLabel(area_, QStringLiteral("StaticTextversion"), {},
                                  {493, 317, 109, 20}, right, kVersionTextSize);
}

void MainWindow::AddMenuHandlers() {
    MenuBar1::instance().setWindowHandler(*this, QStringLiteral("FileQuit"),
                                          [this] { return controller_._FileQuit_Action(); });
}

void MainWindow::Event_Open() {
    staticTextversion_->setText(versionText());
}

// The labels show what the transfer controller and the application object last wrote.
void MainWindow::followController() {
    const auto follow = [this](LabelText& text, QLabel* label) {
        label->setText(text.text());
        connect(&text, &LabelText::textChanged, label, &QLabel::setText);
    };
    follow(controller_.statictextsentcount(), statictextsentcount_);
    follow(controller_.statictextreceivecount(), statictextreceivecount_);
    follow(controller_.StaticTextSentLast(), staticTextSentLast_);
    follow(controller_.StaticTextReceivelast(), staticTextReceivelast_);
    logfield_->setPlainText(app_.logViewText());
    connect(&app_, &App::logViewChanged, logfield_, &QPlainTextEdit::setPlainText);
}

// Closing only minimises: the program goes on in the background and ends only through Quit.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (app_.quitting()) {
        event->accept();
        return;
    }
    event->ignore();
    showMinimized();
}
