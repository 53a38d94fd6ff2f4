// What follows a hand-over: the SMTP client's events close the step.
#include <QDir>

#include "SmtpClient.h"
#include "app/App.h"
#include "app/DurableFile.h"
#include "app/Window1.h"
#include "outgoing/EmissionState.h"

namespace {

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

}  // namespace

void Window1::TCPSocket1_ConnectionEstablished(const QString& greeting) {
    theApp().debug("ConnectionEtablished " + logField(greeting));
}

void Window1::TCPSocket1_MessageSent(const MailMessage&) {
    theApp().debug("Message Sent, fcurrentfoldernum=" + number(fcurrentfoldernum) +
                   " fcurrentfilenum=" + number(fcurrentfilenum));
}

void Window1::TCPSocket1_ServerError(int, const QString& serverText, const MailMessage&) {
    theApp().AppendLogFile("EMISSION ERR\t" + logField(serverText) + '\t' +
                           logField(fcurrentfile.fileName()));
    fsenterror = true;
}

// A connection that failed (or made no progress for the client's time-out) ends the step like a
// refusal: the file stays, the batch passes over it and goes on.
void Window1::TCPSocket1_Error(int code) {
    theApp().debug("smtp error " + number(code));
    if (!emission_->mailInFlight()) return;
    theApp().AppendLogFile("EMISSION ERR\t" + logField(TCPSocket1().lastErrorString()) + '\t' +
                           logField(fcurrentfile.fileName()));
    emission_->setAside(fcurrentfile.absoluteFilePath());
    emission_->outcomeKnown();
    TCPSocket1().purgeQueue();
    TCPSocket1().disconnectFromServer();
    theApp().fmailsent = true;
}

void Window1::TCPSocket1_MailSent() {
    App& app = theApp();
    const bool ours = emission_->mailInFlight();
    emission_->outcomeKnown();
    if (ours && fsenterror) emission_->setAside(fcurrentfile.absoluteFilePath());
    if (ours && !fsenterror && !app.fFxNevora) archiveSentFile();
    TCPSocket1().disconnectFromServer();
    app.fmailsent = true;
}

// The sent file goes to the sent folder under its new name, never over another file. A file that
// cannot be archived (its source cannot be removed) is held, so that no later batch, in this run
// or after a restart, mails it twice.
void Window1::archiveSentFile() {
    App& app = theApp();
    QByteArray hex;
    App::myHexadecimal(fmd5, hex);
    const QString name = fcurrentfile.fileName();
    app.AppendLogFile("EMISSION\t" + logField(name) + '\t' + logField(fnewname) + '\t' +
                          logField(fcurrentfolder.fileName()) + fextra + '\t' +
                          number(fcurrentdataUtilsize),
                      hex);
    const QString source = fcurrentfile.absoluteFilePath();
    QString why;
    const bool archived = !app.fsentfolder.isEmpty() &&
                          DurableFile::move(source, QDir(app.fsentfolder).filePath(fnewname), &why);
    if (!archived) {
        app.AppendLogFile("ARCHIVAGE ERR\t" + logField(name) + '\t' + logField(fnewname) + '\t' +
                          logField(why) + "\tFichier retenu");
        const QByteArray problem = emission_->hold(fcurrentfile, "ARCHIVAGE ERR");
        if (!problem.isEmpty()) app.AppendLogFile(problem);
    }
    theApp().debug("Archivage\t" + logField(name) + '\t' + number(archived ? 0 : 1));
    ++app.fsentcount;
    statictextsentcount().setText(QString::number(app.fsentcount));
    app.statistiquesAdd(fcurrentfolder.fileName());
    theApp().debug("Sent, fcurrentfoldernum=" + number(fcurrentfoldernum) +
                   " fcurrentfilenum=" + number(fcurrentfilenum));
}
