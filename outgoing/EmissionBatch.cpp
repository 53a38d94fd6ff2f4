// The emission batch: its start, the dispatch of one step, and the Nevora step until the Nevora
// exchange lands.
#include <QFileInfo>

#include "Clock.h"
#include "app/App.h"
#include "app/FolderListing.h"
#include "app/Window1.h"
#include "outgoing/EmissionState.h"

namespace {

// The record of held files, beside the program's other working files.
const char kHeldRecordName[] = "ZoreviMV-Retenus.txt";

}  // namespace

void Window1::TXProcess() {
    App& app = theApp();
    const QTime now = Clock::current().now().time();
    StaticTextSentLast().setText(App::mystr(now.hour()) + ':' + App::mystr(now.minute()) + ':' +
                                 App::mystr(now.second()));
    fcurrentfilenum = 1;
    if (!QFileInfo(app.fTxFolderItems).isDir()) {
        // Without a folder there is no batch; the flag goes down so that a later one can start.
        if (emission_->firstMissingFolder(app.fTxFolderItems))
            app.AppendLogFile("EMISSION ERR\tDossier d'émission introuvable\t" +
                              logField(app.fTxFolderItems));
        fcurrentfoldernum = 0;
        app.fSendInProgress = false;
        return;
    }
    emission_->folderFound();
    for (const QByteArray& problem :
         emission_->startBatch(app.folders().inDocuments(QString::fromLatin1(kHeldRecordName))))
        app.AppendLogFile(problem);
    fcurrentfoldernum = static_cast<qint32>(FolderListing::sorted(app.fTxFolderItems).size());
    fserial = 1000;
    sendnextone();
}

void Window1::sendnextone() {
    if (theApp().fFxNevora)
        SendNextOneNevora();
    else
        SendNextOneNormal();
}

// The Nevora exchange is not part of this program yet: a batch in that mode ends at once.
void Window1::SendNextOneNevora() {
    App& app = theApp();
    if (!app.fSendInProgress) return;
    app.AppendLogFile("EMISSION ERR\tMode Nevora pas encore disponible");
    app.fSendInProgress = false;
}
