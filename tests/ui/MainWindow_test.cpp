#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "BuildSettings.h"
#include "UiTestApp.h"
#include "app/Window1.h"

namespace {

struct ControlCase {
    const char* name;
    const char* className;
    const char* text;  // nullptr: not a text control
    QRect geometry;
    int pixelSize;            // 0: no text
    Qt::Alignment alignment;  // labels only
};

// Creation order, which is also the tab order.
const ControlCase kControls[] = {
    {"PushButton1", "QPushButton", "Emission Manuelle", {449, 13, 153, 20}, 12, {}},
    {"logfield", "QPlainTextEdit", nullptr, {20, 83, 582, 227}, 9, {}},
    {"StaticText1", "QLabel", "Emis :", {22, 34, 48, 20}, 12, Qt::AlignRight},
    {"statictextsentcount", "QLabel", "0", {82, 34, 88, 20}, 12, Qt::AlignLeft},
    {"PushButton2", "QPushButton", "Réception Manuelle", {449, 45, 153, 20}, 12, {}},
    {"StaticText3", "QLabel", "Reçus :", {22, 52, 48, 20}, 12, Qt::AlignRight},
    {"statictextreceivecount", "QLabel", "0", {82, 52, 88, 20}, 12, Qt::AlignLeft},
    {"StaticTextSentLast", "QLabel", "", {292, 34, 100, 20}, 12, Qt::AlignLeft},
    {"StaticTextReceivelast", "QLabel", "", {292, 52, 100, 20}, 12, Qt::AlignLeft},
    {"checkboxdebug", "QCheckBox", "Mode debug", {20, 322, 163, 20}, 12, {}},
    {"Separator1", "QFrame", nullptr, {-1, 4, 627, 4}, 0, {}},
    {"StaticText2", "QLabel", "Dernière relève :", {182, 52, 100, 20}, 12, Qt::AlignRight},
    {"StaticText4", "QLabel", "Dernier Check :", {182, 34, 100, 20}, 12, Qt::AlignRight},
    {"StaticTextversion", "QLabel", nullptr, {493, 317, 109, 20}, 11, Qt::AlignRight},
};

class MainWindowTest : public ::testing::Test {
protected:
    UiTestApp fixture;
    App& app = fixture.app();
    Window1& controller = app.window1();
    MainWindow window{app, controller};
};

TEST_F(MainWindowTest, ControlsHaveTheirCaptionsPositionsAndPixelSizes) {
    QWidget* area = window.centralWidget();
    QStringList createdOrder;
    for (QObject* child : area->children())
        if (child->isWidgetType()) createdOrder << child->objectName();

    QStringList expectedOrder;
    for (const ControlCase& control : kControls) {
        SCOPED_TRACE(control.name);
        expectedOrder << control.name;
        auto* widget = area->findChild<QWidget*>(control.name, Qt::FindDirectChildrenOnly);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), control.className);
        EXPECT_EQ(widget->geometry(), control.geometry);
        EXPECT_TRUE(widget->isEnabled());
        if (control.pixelSize != 0) {
            EXPECT_EQ(widget->font().pixelSize(), control.pixelSize);
        }
        if (control.text != nullptr) {
            EXPECT_EQ(widget->property("text").toString(), QString::fromUtf8(control.text));
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, control.alignment);
        }
    }
    EXPECT_EQ(createdOrder, expectedOrder);
}

TEST_F(MainWindowTest, WindowIsFixedWithTitleAndNoZoomBox) {
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Zorevi Morvella"));
    EXPECT_EQ(window.centralWidget()->size(), QSize(MainWindow::kWidth, MainWindow::kHeight));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_NE(window.menuBar(), nullptr);
}

TEST_F(MainWindowTest, ControlsHaveTheirStyles) {
    EXPECT_TRUE(window.logfield()->isReadOnly());
    EXPECT_EQ(window.logfield()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_NE(window.logfield()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(window.checkboxdebug()->font().italic());
    EXPECT_FALSE(window.checkboxdebug()->isChecked());
    EXPECT_FALSE(window.PushButton1()->isDefault() || window.PushButton1()->autoDefault());
    EXPECT_FALSE(window.PushButton2()->isDefault() || window.PushButton2()->autoDefault());
    EXPECT_EQ(window.Separator1()->frameShape(), QFrame::HLine);
}

TEST_F(MainWindowTest, VersionLabelIsTheShortVersionPrDevav) {
    EXPECT_EQ(window.StaticTextversion()->text(),
              QString::fromUtf8(BuildSettings::kShortVersion) + " pr devav");
}

TEST_F(MainWindowTest, LabelsShowWhatTheControllerLastWrote) {
    const std::pair<LabelText*, QLabel*> pairs[] = {
        {&controller.statictextsentcount(), window.statictextsentcount()},
        {&controller.statictextreceivecount(), window.statictextreceivecount()},
        {&controller.StaticTextSentLast(), window.StaticTextSentLast()},
        {&controller.StaticTextReceivelast(), window.StaticTextReceivelast()},
    };
    for (const auto& [text, label] : pairs) {
        text->setText(QStringLiteral("09:05:03"));
        EXPECT_EQ(label->text(), QStringLiteral("09:05:03")) << label->objectName().toStdString();
    }
    controller.statictextsentcount().setText(QStringLiteral("12"));
    EXPECT_EQ(window.statictextsentcount()->text(), QStringLiteral("12"));
}

TEST_F(MainWindowTest, LabelsTakeTheControllersTextWhenTheWindowIsBuiltLater) {
    controller.statictextreceivecount().setText(QStringLiteral("4"));
    controller.StaticTextSentLast().setText(QStringLiteral("10:00:00"));
    MainWindow second(app, controller);
    EXPECT_EQ(second.statictextreceivecount()->text(), QStringLiteral("4"));
    EXPECT_EQ(second.StaticTextSentLast()->text(), QStringLiteral("10:00:00"));
}

TEST_F(MainWindowTest, LogViewShowsTheApplicationsLogViewNewestFirst) {
    app.AppendLogFile("PREMIERE");
    app.AppendLogFile("SECONDE");
    const QString shown = window.logfield()->toPlainText();
    EXPECT_EQ(shown, app.logViewText());
    EXPECT_TRUE(shown.contains("SECONDE"));
    EXPECT_LT(shown.indexOf("SECONDE"), shown.indexOf("PREMIERE"));
}

TEST_F(MainWindowTest, DebugBoxSetsTheDebugFlagOnEveryClick) {
    EXPECT_FALSE(app.settings().fdebug);
    window.checkboxdebug()->click();
    EXPECT_TRUE(app.settings().fdebug);
    window.checkboxdebug()->click();
    EXPECT_FALSE(app.settings().fdebug);
}

TEST_F(MainWindowTest, ManualButtonsDoNothingWhileABatchOrRunIsUnderWay) {
    app.status().setSendInProgress(true);
    app.status().setReceiveInProgress(true);
    const QString logBefore = app.logViewText();
    window.PushButton1()->click();
    window.PushButton2()->click();
    EXPECT_TRUE(app.status().sendInProgress());
    EXPECT_TRUE(app.status().receiveInProgress());
    EXPECT_EQ(app.logViewText(), logBefore);
}

TEST_F(MainWindowTest, ClosingMinimisesAndKeepsTheController) {
    window.show();
    const void* smtpBefore = &controller.TCPSocket1();
    const void* pop3Before = &controller.TCPSocket2();
    EXPECT_FALSE(window.close());
    UiTestApp::settle();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(&app.window1(), &controller);
    EXPECT_EQ(&controller.TCPSocket1(), smtpBefore);
    EXPECT_EQ(&controller.TCPSocket2(), pop3Before);
    EXPECT_FALSE(app.quitting());
}

TEST_F(MainWindowTest, QuitLetsTheWindowClose) {
    window.show();
    app.Quit();
    EXPECT_TRUE(window.close());
}

}  // namespace
