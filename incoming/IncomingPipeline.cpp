// A message that cannot be handled stays on the server and the run goes on with the next lower
// number.
#include "incoming/IncomingPipeline.h"

#include <QFileInfo>
#include <optional>

#include "Clock.h"
#include "Pop3Client.h"
#include "app/GatewayLog.h"
#include "app/LogField.h"
#include "app/RoadHost.h"
#include "app/TransferStatus.h"
#include "incoming/MessageIntake.h"

IncomingPipeline::IncomingPipeline(RoadHost& host, Pop3Client& pop3)
    : host_(host), log_(host.log()), pop3_(pop3), run_(host, pop3) {
    // A run that no longer makes progress ends like a server error.
    QObject::connect(&run_, &ReceptionRun::stalled,
                     [this](const QString& text) { TCPSocket2_ServerError(0, text, 0); });
}

void IncomingPipeline::RXProcess() {
    const GatewaySettings settings = host_.currentSettings();
    host_.status().receiveStarted(Clock::current().now().time());
    // A missing folder (a share not mounted yet) is waited for: nothing is fetched meanwhile.
    if (!receptionFolderThere(settings.fRxFolderItems)) {
        host_.status().setReceiveInProgress(false);
        return;
    }
    pop3_.purge();
    pop3_.setHost(QString::fromUtf8(settings.fpop3));
    pop3_.setUsername(QString::fromUtf8(settings.fcomptepop3));
    pop3_.setPassword(QString::fromUtf8(settings.fpassword));
    pop3_.setApop(settings.fCheckBoxCrypted);
    pop3_.setPort(run_.port());
    run_.fOneMessageprocessed = false;
    log_.debug("RXProcess()");
    log_.debug(logField(settings.fpop3));
    log_.debug(logField(settings.fcomptepop3));
    if (!run_.started()) {
        host_.status().setReceiveInProgress(false);
        return;
    }
    pop3_.connectToServer();
}

// An unset folder, or one that a file stands in for, is left to each message to report. A folder
// whose share is away is missing too: what was delivered into it the practice software would
// never see.
bool IncomingPipeline::receptionFolderThere(const QString& folder) {
    if (folder.isEmpty()) {
        missingFolder_.found();
        return true;
    }
    QByteArray why = "introuvable";
    if (QFileInfo::exists(folder)) {
        const std::optional<QByteArray> away = run_.shareAway(folder);
        if (!away) {
            missingFolder_.found();
            return true;
        }
        why = *away;
    }
    // Said when it begins, and again once a day while it lasts.
    const QByteArray line = "RECEPTION ERR\tDossier de réception " + why + '\t' + logField(folder);
    const bool begins = missingFolder_.firstMiss(folder + '\n' + QString::fromUtf8(why));
    if (folderLines_.firstToday(line) || begins) log_.line(line);
    return false;
}

void IncomingPipeline::TCPSocket2_ConnectionEstablished() {
    run_.progressed();
    log_.debug("Pop Connexion ok");
    run_.connected();
}

void IncomingPipeline::TCPSocket2_LoginSuccessful() {
    run_.progressed();
    log_.debug("Login POP ok");
    pop3_.stat();
}

void IncomingPipeline::TCPSocket2_MessageCount(int count) {
    run_.progressed();
    if (count < 1) {
        log_.debug("point de message !");
        run_.mailboxEmpty();
        pop3_.quit();
        return;
    }
    log_.debug("trouvé " + QByteArray::number(count) + " message(s)");
    run_.counted(count);
}

void IncomingPipeline::TCPSocket2_UniqueIdList(const QMap<int, QByteArray>& ids) {
    run_.uniqueIdsListed(ids);
}

void IncomingPipeline::TCPSocket2_UniqueIdsRefused(const QString& serverText) {
    run_.uniqueIdsRefused(serverText);
}

void IncomingPipeline::TCPSocket2_MessageSizes(const QMap<int, qint64>& sizes) {
    run_.sizesListed(sizes);
}

void IncomingPipeline::TCPSocket2_UniqueIdsUnreadable(const QString& why) {
    run_.uniqueIdsUnreadable(why);
}

void IncomingPipeline::TCPSocket2_MessageSizesUnreadable(const QString& why) {
    run_.sizesUnreadable(why);
}

void IncomingPipeline::TCPSocket2_MessageDeleted(int) {
    run_.progressed();
    log_.debug("message détruit du serveur pop");
    run_.deleted();
}

void IncomingPipeline::TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail) {
    run_.progressed();
    run_.messageTaken(messageNumber);
    run_.fOneMessageprocessed = true;
    if (run_.knownByItsBytes(messageNumber, mail)) return;
    if (MessageIntake(run_, mail, run_.record(), run_.recordKeyOf(messageNumber)).handle()) {
        run_.remove(messageNumber);
        return;
    }
    // Left on the server: the run goes on with the next lower number.
    run_.skip(messageNumber);
}

void IncomingPipeline::TCPSocket2_MessageTooLarge(int messageNumber, qint64 bytes) {
    run_.progressed();
    run_.foundTooLarge(messageNumber, bytes);
}

void IncomingPipeline::TCPSocket2_MessageLineTooLong(int messageNumber, qint64 bytes) {
    run_.progressed();
    run_.foundLineTooLong(messageNumber, bytes);
}

void IncomingPipeline::TCPSocket2_Disconnected() {
    run_.ended();
    log_.debug("Deconnexion ok");
    host_.status().setReceiveInProgress(false);
    log_.debug("disconnect.fReceiveInProgress=false");
}

void IncomingPipeline::TCPSocket2_ServerError(int, const QString& serverText, int messageNumber) {
    log_.line("RECEPTION ERR\t" + logField(serverText));
    // A refusal that concerns one message (its RETR or DELE refused) leaves it on the server; the
    // session is still good for the older ones.
    if (messageNumber > 0 && messageNumber == run_.fcurrentmessagenumber && pop3_.isOpen() &&
        host_.status().receiveInProgress()) {
        run_.skip(messageNumber);
        return;
    }
    pop3_.quit();
    host_.status().setReceiveInProgress(false);
    run_.ended();
    log_.debug("serveurerror.fReceiveInProgress=false");
}
