// The reception run: the transfer controller's POP3 handlers, which fetch the mailbox from the
// highest message number down, one message at a time. A message that cannot be handled stays on
// the server and the run goes on with the next lower number.
#include "Clock.h"
#include "Pop3Client.h"
#include "app/App.h"
#include "app/Window1.h"
#include "incoming/ReceptionRun.h"

namespace {}  // namespace

void Window1::RXProcess() {
    App& app = theApp();
    const QTime now = Clock::current().now().time();
    StaticTextReceivelast().setText(App::mystr(now.hour()) + ':' + App::mystr(now.minute()) + ':' +
                                    App::mystr(now.second()));
    ReceptionRun& run = ReceptionRun::of(*this);
    Pop3Client& client = TCPSocket2();
    client.purge();
    client.setHost(QString::fromUtf8(app.fpop3));
    client.setUsername(QString::fromUtf8(app.fcomptepop3));
    client.setPassword(QString::fromUtf8(app.fpassword));
    client.setApop(app.fCheckBoxCrypted);
    client.setPort(run.port());
    fOneMessageprocessed = false;
    theApp().debug("RXProcess()");
    theApp().debug(logField(app.fpop3));
    theApp().debug(logField(app.fcomptepop3));
    if (!run.started()) {
        app.fReceiveInProgress = false;
        return;
    }
    client.connectToServer();
}

void Window1::TCPSocket2_ConnectionEstablished() {
    ReceptionRun::of(*this).progressed();
    theApp().debug("Pop Connexion ok");
    fserialpop = 1000;
    fd = Clock::current().now();
}

void Window1::TCPSocket2_LoginSuccessful() {
    ReceptionRun::of(*this).progressed();
    theApp().debug("Login POP ok");
    TCPSocket2().stat();
}

void Window1::TCPSocket2_MessageCount(int count) {
    ReceptionRun& run = ReceptionRun::of(*this);
    run.progressed();
    if (count < 1) {
        theApp().debug("point de message !");
        run.mailboxEmpty();
        TCPSocket2().quit();
        return;
    }
    theApp().debug("trouvé " + QByteArray::number(count) + " message(s)");
    run.counted(count);
}

void Window1::TCPSocket2_MessageDeleted(int) {
    ReceptionRun& run = ReceptionRun::of(*this);
    run.progressed();
    theApp().debug("message détruit du serveur pop");
    run.deleted();
}

void Window1::TCPSocket2_Disconnected() {
    ReceptionRun& run = ReceptionRun::of(*this);
    if (run.continuesAfterDisconnection()) return;
    run.ended();
    theApp().debug("Deconnexion ok");
    theApp().fReceiveInProgress = false;
    theApp().debug("disconnect.fReceiveInProgress=false");
}

void Window1::TCPSocket2_ServerError(int, const QString& serverText, int messageNumber) {
    theApp().AppendLogFile("RECEPTION ERR\t" + logField(serverText));
    // A refusal that concerns one message (its RETR or DELE refused, a message over the size
    // bound) leaves it on the server; the session is still good for the older ones.
    if (messageNumber > 0 && messageNumber == fcurrentmessagenumber && TCPSocket2().isOpen() &&
        theApp().fReceiveInProgress) {
        ReceptionRun::of(*this).skip(messageNumber);
        return;
    }
    TCPSocket2().quit();
    theApp().fReceiveInProgress = false;
    ReceptionRun::of(*this).ended();
    theApp().debug("serveurerror.fReceiveInProgress=false");
}
