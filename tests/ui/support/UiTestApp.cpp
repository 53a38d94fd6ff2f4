#include "UiTestApp.h"
#include "wiring/GatewayWiring.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

UiTestApp::UiTestApp() {
    const QString root = home_.path();
    for (const char* folder : {"Documents", "program", "config", "tmp"}) QDir(root).mkdir(folder);
    app_ = std::make_unique<App>(
        Folders::Paths{root + "/Documents", root + "/program", root + "/config", root + "/tmp"});
    wireGateway(*app_);
    app_->setPluginBinder({});
}

UiTestApp::~UiTestApp() {
    // Windows that outlive a test would point at a destroyed application object.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->parent() == nullptr) windows << window;
    for (const QPointer<QWidget>& window : windows) delete window.data();
    settle();
    app_.reset();
}

void UiTestApp::settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
