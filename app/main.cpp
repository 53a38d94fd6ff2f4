#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/App.h"
#include "app/StopSignals.h"
#include "app/Window1.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "wiring/GatewayWiring.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RerOzaviv"));
    QApplication::setApplicationVersion(App::ShortVersion());
    // Closing the main window only minimises it: the gateway ends through Quit alone.
    QApplication::setQuitOnLastWindowClosed(false);

    App app;
    wireGateway(app);
    installApplicationMenuHandlers(app);
    const StopSignals stopSignals([&app] { app.Quit(); });
    MainWindow window(app, app.window1());
    window.show();

    // Start-up runs as the application's open event, inside the event loop.
    QTimer::singleShot(0, &app, [&app, &window] {
        if (app.Event_Open()) return;
        // Nothing runs without Documents: say so, and end when the message is closed.
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Zorevi Morvella"),
                                    QStringLiteral("Démarrage impossible : le dossier Documents "
                                                   "est introuvable ou inutilisable.\n") +
                                        app.folders().documents(),
                                    QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::finished, &app, [] { QCoreApplication::exit(1); });
        box->show();
    });
    return application.exec();
}
