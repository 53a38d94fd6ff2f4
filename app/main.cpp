#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/App.h"
#include "app/StopSignals.h"
#include "app/Window1.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "wiring/GatewayWiring.h"

namespace {

// The exit status of a second start on a Documents folder that a running program holds.
constexpr int kAlreadyRunningExit = 2;

// Whether windows reach a screen (not the offscreen or minimal platforms of a service).
bool hasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Says why the program cannot start, and ends it with status once the message is closed; with
// no screen to show it on (the log and the standard error have said it), at once.
void showStartFailure(QWidget& window, const QString& text, int status) {
    if (!hasDisplay()) return QCoreApplication::exit(status);
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Zorevi Morvella"), text,
                                QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, [status] { QCoreApplication::exit(status); });
    box->show();
}

// Why start-up ended, for the user.
void reportStartFailure(App& app, QWidget& window) {
    if (app.startFailure() == App::StartFailure::AlreadyRunning) {
        // The log and the standard error have said it; a window says it where there is a
        // screen, and the program ends with an error either way.
        window.hide();
        showStartFailure(window,
                         QStringLiteral("Zorevi Morvella est déjà lancé pour ce dossier "
                                        "Documents :\n") +
                             app.folders().documents() +
                             QStringLiteral("\nCe second lancement s'arrête."),
                         kAlreadyRunningExit);
        return;
    }
    // Nothing runs without Documents: say so, and end when the message is closed.
    showStartFailure(window,
                     QStringLiteral("Démarrage impossible : le dossier Documents "
                                    "est introuvable ou inutilisable.\n") +
                         app.folders().documents(),
                     1);
}

QString waitText(const App& app) {
    const qint64 leftSeconds = (app.documentsWaitLeftMs() + 999) / 1000;
    return QStringLiteral(
               "Le dossier Documents est tenu par le Zorevi Morvella d'un autre "
               "poste :\n%1\n\nEn attente de l'expiration du verrou de l'autre "
               "programme.\nTemps restant : %2 min %3 s\n\nLe lancement reprend "
               "de lui-même ; le compte repart chaque fois que l'autre programme "
               "confirme son verrou.")
        .arg(app.folders().documents())
        .arg(leftSeconds / 60)
        .arg(leftSeconds % 60, 2, 10, QLatin1Char('0'));
}

// While start-up waits for another machine's lock: where there is a screen, a window says so
// with the time left and lets the user quit (the log and the standard error have said it).
void showDocumentsWait(App& app, QWidget& window) {
    window.hide();
    QMessageBox* box = nullptr;
    if (hasDisplay()) {
        box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zorevi Morvella"),
                              waitText(app), QMessageBox::NoButton, &window);
        box->addButton(QStringLiteral("Quitter"), QMessageBox::RejectRole);
        // Quit, or the window closed: the program ends without having started.
        QObject::connect(box, &QMessageBox::finished,
                         [] { QCoreApplication::exit(kAlreadyRunningExit); });
        auto* ticker = new QTimer(box);
        QObject::connect(ticker, &QTimer::timeout, box,
                         [box, &app] { box->setText(waitText(app)); });
        ticker->start(1000);
        box->show();
    }
    QObject::connect(&app, &App::documentsWaitOver, &window,
                     [&app, &window, box = QPointer<QMessageBox>(box)](bool started) {
                         if (box) {
                             box->disconnect();
                             box->deleteLater();
                         }
                         if (started) return window.show();
                         reportStartFailure(app, window);
                     });
}

QString heldByAnotherText(const App& app) {
    const QString holder = app.documentsHeldByAnother()
                               ? QString::fromUtf8(app.documentsHeldByAnother()->shown())
                               : QString();
    return QStringLiteral(
               "Le dossier Documents est maintenant tenu par un autre Zorevi Morvella (%1) :\n%2"
               "\n\nÉmission et réception sont arrêtées. Elles reprennent d'elles-mêmes dès que "
               "le verrou revient à ce programme (l'autre programme arrêté).")
        .arg(holder, app.folders().documents());
}

// While another program holds this program's Documents folder, where there is a screen, a window
// says that the roads are stopped; it goes when the lock is this program's again (the log has
// said both).
void followDocumentsHolder(App& app, QWidget& window) {
    if (!hasDisplay()) return;
    auto box = std::make_shared<QPointer<QMessageBox>>();
    QObject::connect(&app, &App::documentsHolderChanged, &window, [&app, &window, box] {
        if (!app.documentsHeldByAnother()) {
            if (*box) (*box)->deleteLater();
            return;
        }
        if (!*box) {
            *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zorevi Morvella"), {},
                                   QMessageBox::Ok, &window);
            (*box)->setAttribute(Qt::WA_DeleteOnClose);
            (*box)->setModal(false);
        }
        (*box)->setText(heldByAnotherText(app));
        (*box)->show();
    });
}

}  // namespace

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
    followDocumentsHolder(app, window);

    // Start-up runs as the application's open event, inside the event loop.
    QTimer::singleShot(0, &app, [&app, &window] {
        if (app.Event_Open()) return;
        if (app.waitingForDocuments()) return showDocumentsWait(app, window);
        reportStartFailure(app, window);
    });
    return application.exec();
}
