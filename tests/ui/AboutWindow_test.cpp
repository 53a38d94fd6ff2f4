#include "ui/AboutWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

#include "BuildSettings.h"
#include "UiTestApp.h"

// Stands in for the web browser: counts the addresses it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

struct LabelCase {
    const char* name;
    QRect geometry;
    bool bold;
    bool underlined;
};

const LabelCase kLabels[] = {
    {"StaticText1", {50, 14, 226, 20}, true, false},
    {"StaticText3", {20, 38, 310, 20}, false, false},
    {"StaticText4", {20, 88, 310, 95}, false, false},
    {"StaticText5", {20, 184, 310, 20}, false, true},
};

void pressOn(QWidget* widget) {
    const QPointF inside(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, inside, widget->mapToGlobal(inside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, widget->mapToGlobal(inside),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class AboutWindowTest : public ::testing::Test {
protected:
    UiTestApp fixture;
    App& app = fixture.app();
};

TEST_F(AboutWindowTest, LabelsHaveTheirPlacesTextsAndStyles) {
    AboutWindow box(app);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("À propos de Zorevi Morvella"));
    EXPECT_EQ(box.minimumSize(), QSize(AboutWindow::kWidth, AboutWindow::kHeight));
    EXPECT_EQ(box.maximumSize(), QSize(AboutWindow::kWidth, AboutWindow::kHeight));

    QStringList createdOrder;
    for (QObject* child : box.children())
        if (qobject_cast<QLabel*>(child) != nullptr) createdOrder << child->objectName();
    EXPECT_EQ(createdOrder,
              QStringList({"StaticText1", "StaticText3", "StaticText4", "StaticText5"}));

    for (const LabelCase& expected : kLabels) {
        SCOPED_TRACE(expected.name);
        auto* label = box.findChild<QLabel*>(expected.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), expected.geometry);
        EXPECT_EQ(label->font().pixelSize(), 12);
        EXPECT_EQ(label->font().bold(), expected.bold);
        EXPECT_EQ(label->font().underline(), expected.underlined);
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
    EXPECT_EQ(box.StaticText1()->text(), QStringLiteral("Zorevi Morvella"));
    EXPECT_EQ(box.StaticText3()->text(), QString::fromUtf8(BuildSettings::kLongVersion));
    EXPECT_TRUE(box.StaticText4()->text().startsWith("Cette application permet de surveiller"));
    EXPECT_TRUE(box.StaticText4()->text().endsWith("dans un dossier au choix de l'utilisateur."));
    EXPECT_TRUE(box.StaticText4()->wordWrap());
    EXPECT_EQ(box.StaticText5()->text(), QUrl(QString::fromUtf8(BuildSettings::kWebSite)).host());
    EXPECT_EQ(box.StaticText5()->palette().color(QPalette::WindowText), QColor(29, 0, 255));
}

TEST_F(AboutWindowTest, PressingTheLinkOpensTheWebSiteOncePerPress) {
    const QUrl site(QString::fromUtf8(BuildSettings::kWebSite));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(site.scheme(), &catcher, "open");
    {
        AboutWindow box(app);
        box.show();
        pressOn(box.StaticText4());
        pressOn(&box);
        EXPECT_TRUE(catcher.opened.isEmpty());
        pressOn(box.StaticText5());
        pressOn(box.StaticText5());
    }
    QDesktopServices::unsetUrlHandler(site.scheme());
    EXPECT_EQ(catcher.opened, QList<QUrl>({site, site}));
}

TEST_F(AboutWindowTest, ClosingClearsTheOpenFlagAndTheNextOpeningBuildsAFreshBox) {
    ASSERT_TRUE(AboutWindow::openFor(app));
    QPointer<QWidget> first = app.aboutWindow();
    EXPECT_FALSE(AboutWindow::openFor(app));
    EXPECT_EQ(app.aboutWindow(), first);

    first->close();
    UiTestApp::settle();
    EXPECT_FALSE(app.aboutWindowOpen());
    EXPECT_TRUE(first.isNull());

    ASSERT_TRUE(AboutWindow::openFor(app));
    auto* second = qobject_cast<AboutWindow*>(app.aboutWindow().data());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->StaticText3()->text(), QString::fromUtf8(BuildSettings::kLongVersion));
}

}  // namespace

#include "AboutWindow_test.moc"
