#include "incoming/MessageIntake.h"

#include <QDir>

#include "Pop3Client.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"
#include "incoming/AttachmentStep.h"
#include "incoming/BodyStep.h"
#include "incoming/MonitoringReply.h"
#include "incoming/ReceivedMessage.h"
#include "incoming/ReceptionNames.h"
#include "incoming/ReceptionRun.h"

void Window1::TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail) {
    ReceptionRun& run = ReceptionRun::of(*this);
    run.progressed();
    run.messageTaken();
    fOneMessageprocessed = true;
    if (MessageIntake(*this, mail).handle()) {
        TCPSocket2().deleteMessage(messageNumber);
        return;
    }
    // Left on the server: the run ends here and the next one tries again.
    TCPSocket2().quit();
    theApp().fReceiveInProgress = false;
    run.ended();
}

bool MessageIntake::handle() {
    App& app = theApp();
    MorvellaClass library;
    MorvellaPrivateClass privateLibrary;
    const QByteArray replyTo = ReceptionNames::replyToLocalPart(mail_.replyTo());
    ReceivedMessage message{.mail = mail_,
                            .body = mail_.plainTextBody(),
                            .stamp = takeStamp(replyTo),
                            .replyTo = replyTo,
                            .senderFolder = {},
                            .root = {},
                            .library = &library,
                            .privateLibrary = &privateLibrary};
    try {
        if (MonitoringReply::isRequest(message.body)) {
            MonitoringReply::answer(message.body, message.stamp);
            return true;
        }
        if (app.fFxNevora) {
            app.AppendLogFile(
                "RECEPTION NEVORA\tMode Nevora indisponible, message laissé sur le "
                "serveur\t" +
                message.stamp.toUtf8());
            return false;
        }
        ordinary(message);
        return true;
    } catch (const ReceptionFailure& failure) {
        app.AppendLogFile("RECEPTION ERR\tMessage laissé sur le serveur\t" +
                          message.stamp.toUtf8() + '\t' + QByteArray(failure.what()));
        return false;
    }
}

void MessageIntake::ordinary(ReceivedMessage& message) {
    App& app = theApp();
    message.root = app.fRxFolderItems;
    if (!message.replyTo.isEmpty()) {
        if (const auto safe = ReceptionNames::safeIdentifier(message.replyTo)) {
            message.senderFolder = *safe;
        } else {
            // The items go to the root rather than to a folder the name could designate.
            app.AppendLogFile("RECEPTION ERR REPLYTO\t\t" + message.stamp.toUtf8() + '\t' +
                              logField(message.replyTo));
        }
    }
    AttachmentStep(message).run();
    BodyStep(message).run();
}

// The stamp of the next message; a stamp whose names are already in use (a run within the same
// second as an earlier one) takes the next free serial, so nothing is ever overwritten.
QString MessageIntake::takeStamp(const QByteArray& replyTo) {
    const App& app = theApp();
    QStringList folders{app.fRxFolderItems, app.fPepinFolder};
    if (!app.fTxFolderItems.isEmpty())
        folders << QDir(app.fTxFolderItems).filePath(QStringLiteral("Monitoring"));
    if (const auto safe = ReceptionNames::safeIdentifier(replyTo);
        safe && !app.fRxFolderItems.isEmpty())
        folders << QDir(app.fRxFolderItems).filePath(*safe);
    const auto inUse = [&folders](const QString& stamp) {
        for (const QString& folder : folders)
            if (ReceptionNames::stampInUse(folder, stamp)) return true;
        return false;
    };
    QString stamp = ReceptionNames::stamp(window_.fd, window_.fserialpop);
    while (inUse(stamp)) stamp = ReceptionNames::stamp(window_.fd, ++window_.fserialpop);
    window_.fserialpop += 1;
    return stamp;
}
