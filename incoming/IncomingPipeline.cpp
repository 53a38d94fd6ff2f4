// A message that cannot be handled stays on the server and the run goes on with the next lower
// number.
#include "incoming/IncomingPipeline.h"

#include "Clock.h"
#include "Pop3Client.h"
#include "app/App.h"
#include "app/Window1.h"
#include "incoming/MessageIntake.h"

IncomingPipeline::IncomingPipeline(App& app, Window1& window)
    : app_(app), w_(window), run_(window) {}

void IncomingPipeline::RXProcess() {
    const QTime now = Clock::current().now().time();
    w_.StaticTextReceivelast().setText(App::mystr(now.hour()) + ':' + App::mystr(now.minute()) +
                                       ':' + App::mystr(now.second()));
    Pop3Client& client = w_.TCPSocket2();
    client.purge();
    client.setHost(QString::fromUtf8(app_.fpop3));
    client.setUsername(QString::fromUtf8(app_.fcomptepop3));
    client.setPassword(QString::fromUtf8(app_.fpassword));
    client.setApop(app_.fCheckBoxCrypted);
    client.setPort(run_.port());
    run_.fOneMessageprocessed = false;
    app_.debug("RXProcess()");
    app_.debug(logField(app_.fpop3));
    app_.debug(logField(app_.fcomptepop3));
    if (!run_.started()) {
        app_.fReceiveInProgress = false;
        return;
    }
    client.connectToServer();
}

void IncomingPipeline::TCPSocket2_ConnectionEstablished() {
    run_.progressed();
    app_.debug("Pop Connexion ok");
    run_.fserialpop = 1000;
    run_.fd = Clock::current().now();
}

void IncomingPipeline::TCPSocket2_LoginSuccessful() {
    run_.progressed();
    app_.debug("Login POP ok");
    w_.TCPSocket2().stat();
}

void IncomingPipeline::TCPSocket2_MessageCount(int count) {
    run_.progressed();
    if (count < 1) {
        app_.debug("point de message !");
        run_.mailboxEmpty();
        w_.TCPSocket2().quit();
        return;
    }
    app_.debug("trouvé " + QByteArray::number(count) + " message(s)");
    run_.counted(count);
}

void IncomingPipeline::TCPSocket2_MessageDeleted(int) {
    run_.progressed();
    app_.debug("message détruit du serveur pop");
    run_.deleted();
}

void IncomingPipeline::TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail) {
    run_.progressed();
    run_.messageTaken();
    run_.fOneMessageprocessed = true;
    if (MessageIntake(run_, mail, run_.record(), run_.keyOf(messageNumber)).handle()) {
        w_.TCPSocket2().deleteMessage(messageNumber);
        return;
    }
    // Left on the server: the run goes on with the next lower number.
    run_.skip(messageNumber);
}

void IncomingPipeline::TCPSocket2_Disconnected() {
    if (run_.continuesAfterDisconnection()) return;
    run_.ended();
    app_.debug("Deconnexion ok");
    app_.fReceiveInProgress = false;
    app_.debug("disconnect.fReceiveInProgress=false");
}

void IncomingPipeline::TCPSocket2_ServerError(int, const QString& serverText, int messageNumber) {
    app_.AppendLogFile("RECEPTION ERR\t" + logField(serverText));
    // A refusal that concerns one message (its RETR or DELE refused, a message over the size
    // bound) leaves it on the server; the session is still good for the older ones.
    if (messageNumber > 0 && messageNumber == run_.fcurrentmessagenumber &&
        w_.TCPSocket2().isOpen() && app_.fReceiveInProgress) {
        run_.skip(messageNumber);
        return;
    }
    w_.TCPSocket2().quit();
    app_.fReceiveInProgress = false;
    run_.ended();
    app_.debug("serveurerror.fReceiveInProgress=false");
}
