#include "incoming/NevoraIntake.h"

#include <QDir>
#include <QFileInfo>

#include "Clock.h"
#include "app/Folders.h"
#include "app/LogField.h"
#include "app/RoadHost.h"
#include "incoming/IncomingErrorFolder.h"
#include "incoming/ReceivedMessage.h"
#include "incoming/ReceptionNames.h"
#include "nevora/ConnectorPublisher.h"
#include "nevora/NevoraReceptionStep.h"
#include "nevora/RoutesFile.h"

namespace {

void keep(ReceivedMessage& message, int index, const QString& name, const QByteArray& content) {
    const std::optional<QString> safe = ReceptionNames::safeFileName(name);
    if (!safe)
        message.log("RECEPTIONPJERR NOM\t\t" + logField(name) + '\t' + logField(message.replyTo));
    IncomingErrorFolder::keepAttachment(message, index, safe.value_or(QString()), content);
}

// The reception folder, checked before anything of the message is staged.
QString receptionFolder(const ReceivedMessage& message) {
    const QString root = message.settings.fRxFolderItems;
    if (root.isEmpty() || !QFileInfo(root).isDir())
        throw ReceptionFailure("Dossier de réception inutilisable\t" + logField(root));
    return root;
}

// The text file and its connector XML, staged in that order so that the text appears first.
void publish(ReceivedMessage& message, const QString& root, const QString& subject,
             const NevoraReception& r) {
    const std::optional<RoutesFile> routes = RoutesFile::read(
        message.host.folders().inDocuments(QString::fromLatin1(RoutesFile::kFileName)));
    const ConnectorXmlValues values =
        r.received.connectorValues(subject, Clock::current().now(), routes);
    RoadHost& host = message.host;
    ConnectorPublisher publisher(root, [&host] { return host.getnevorauniqueid(); });
    QString why;
    const std::optional<QList<ConnectorFile>> files = publisher.prepare(r.clear, values, why);
    if (!files) throw ReceptionFailure("Réception Nevora impossible\t" + logField(why));
    for (const ConnectorFile& file : *files) {
        try {
            message.files.write(root, file.name, file.content);
        } catch (const WriteFailure& failure) {
            if (!message.refusedForGood(failure.error())) throw;
            // Refused for good: neither the text nor its connector is delivered, the message is
            // kept whole in the error folder, the cause told.
            for (const ConnectorFile& staged : *files) {
                const QString hidden = message.files.hiddenFor(QDir(root).filePath(staged.name));
                if (!hidden.isEmpty() && !message.files.drop(hidden))
                    message.log(notRemovedLine(hidden));
            }
            message.log(refusedLine(logField(file.name), QString::fromUtf8(failure.what())));
            IncomingErrorFolder::keepMessage(message);
            return;
        }
    }
    message.logPublished("RECEPTION\t" + logField(files->last().name) + '\t' +
                         logField(r.received.replyTo.value_or(QByteArray())) + '\t' +
                         logField(r.received.tg + ".nevora"));
    message.delivered = true;
}

// Nothing deliverable: the message is kept whole, as fetched.
void refuse(ReceivedMessage& message, const NevoraReception& r, const QByteArray& info) {
    if (r.shortBody) message.log("CORPS Inexploitable\t" + info);
    const QString copy = IncomingErrorFolder::keepMessage(message);
    message.log("RECEPTION ERR NEVORA\t" + r.why + '\t' + logField(copy) + '\t' + info);
}

}  // namespace

void NevoraIntake::handle(ReceivedMessage& message) {
    const QString subject = message.mail.subject();
    const QByteArray info = logField(message.mail.from()) + '\t' + logField(subject);
    PluginNevoraReceptionLibrary library(*message.library, *message.privateLibrary,
                                         message.settings.fKeyFolderPath);
    const NevoraReception r =
        NevoraReceptionStep(library, message.host.folders().temp()).run(message.body);
    if (!r.notRemoved.isEmpty()) message.log(notRemovedLine(r.notRemoved));
    switch (r.outcome) {
        case NevoraReception::Outcome::NotTried:
            throw ReceptionFailure(r.why);
        case NevoraReception::Outcome::Undeliverable:
            message.waitIfKeysUnreadable(r.decryption, r.keys);
            refuse(message, r, info);
            return;
        case NevoraReception::Outcome::Delivered:
            break;
    }
    const QString root = receptionFolder(message);
    // The whole message is in the error folder when it is refused; once delivered, what the
    // text does not hold is kept there part by part.
    int index = 0;
    for (const NevoraUnpackedFile& file : r.unpacked)
        keep(message, index++, file.name, file.content);
    for (const MailAttachment& attachment : message.mail.attachments())
        keep(message, index++, attachment.name, attachment.content);
    publish(message, root, subject, r);
}
