// Shows one window of the gateway as the program builds it, for scripts/screenshot.sh: the
// statistics window with a few counted folders, or the settings window on one of its pages. It
// runs inside a throw-away HOME given by the script and stays open until it is stopped.
//
// Usage: ShowWindow statistics | ShowWindow settings <page caption>
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <cstdio>

#include "app/App.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/Preferences.h"
#include "ui/statistiques.h"
#include "wiring/GatewayWiring.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    const QString which = arguments.value(0);
    const QString home = QDir::homePath();
    for (const char* folder : {"Documents", "program", "config", "tmp"}) QDir(home).mkpath(folder);
    App app(
        Folders::Paths{home + "/Documents", home + "/program", home + "/config", home + "/tmp"});
    wireGateway(app);
    app.setPluginBinder({});
    installApplicationMenuHandlers(app);
    if (!app.Event_Open()) return 1;

    if (which == QLatin1String("statistics")) {
        const QString emission = home + "/Emission";
        for (const char* folder : {"CAB1", "LABO-DUPONT", "Monitoring"})
            QDir(emission).mkpath(QString::fromLatin1(folder));
        app.settings().fTxFolderItems = emission;
        for (int i = 0; i < 7; ++i) app.statistiquesAdd(QStringLiteral("CAB1"));
        app.statistiquesAdd(QStringLiteral("LABO-DUPONT"));
        app.doopenstatwindow();
        return application.exec();
    }
    if (which == QLatin1String("settings")) {
        app.settings().fsmtp = "smtp.messagerie.example";
        app.settings().fpop3 = "pop.messagerie.example";
        app.settings().fcomptepop3 = "labo.dupont";
        app.settings().fpassword = "secret";
        app.settings().femail = "labo.dupont@messagerie.example";
        app.settings().fTxFolderItems = home + "/Emission";
        Preferences* window = Preferences::openFor(app, [](QWidget*) { return QString(); });
        const QString page = arguments.value(1, QStringLiteral("Messagerie"));
        for (int i = 0; i < window->TabPanel1()->count(); ++i)
            if (window->TabPanel1()->tabText(i) == page) window->TabPanel1()->setCurrentIndex(i);
        return application.exec();
    }
    std::fprintf(stderr, "usage: ShowWindow statistics | ShowWindow settings <page>\n");
    return 2;
}
