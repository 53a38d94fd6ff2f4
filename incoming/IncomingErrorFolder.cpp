/*
 * Each keeper derives a file name from the message's stamp, has message.files stage the bytes in
 * the folder that errorFolder() checks, and most then add a tab-separated line to the message's
 * log. Nothing is final at that point: MessageIntake puts the staged copies in place with the
 * message's other files, or discards them when it gives the message up.
 */
#include "incoming/IncomingErrorFolder.h"

#include <QDir>
#include <QFileInfo>

#include "app/GatewaySettings.h"
#include "app/LogField.h"
#include "incoming/ReceivedMessage.h"
#include "incoming/ReceptionNames.h"

namespace {

// Checked again for each copy; the exception ends in MessageIntake::giveUp, so the message stays
// on the server.
QString errorFolder(const ReceivedMessage& message) {
    const QString folder = message.settings.fPepinFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw ReceptionFailure("Dossier ZoreviMV-DOZEDO-Rec inutilisable");
    return folder;
}

// The index keeps two attachments of the same name apart: index 2 with "a.pdf" gives stamp +
// ".2.a.pdf", or stamp + ".2" when safeName is empty.
QString attachmentCopyName(const ReceivedMessage& message, int index, const QString& safeName) {
    const QString base = message.stamp + '.' + QString::number(index);
    return safeName.isEmpty() ? base : ReceptionNames::fitted(base + '.', safeName);
}

// The message whole, once, and the line that says why.
void keepWhole(ReceivedMessage& message, const QByteArray& marker) {
    const QString name = IncomingErrorFolder::keepMessage(message);
    // Logged after the write, so a copy that throws leaves no line claiming it.
    message.log(marker + "\t\t" + logField(name) + '\t' + logField(message.replyTo));
}

void logAttachmentCopy(ReceivedMessage& message, const QString& name) {
    message.log("RECEPTIONPJERR COPIE\t\t" + logField(name) + '\t' + logField(message.replyTo));
}

}  // namespace

void IncomingErrorFolder::keepBody(ReceivedMessage& message) {
    message.files.write(errorFolder(message), message.stamp, message.body);
}

QString IncomingErrorFolder::keepMessage(ReceivedMessage& message) {
    const QString name = message.stamp + ".eml";
    const QString folder = errorFolder(message);
    // A monitoring request can reach this twice, for its attachments and for unread content: the
    // second call finds the copy already staged and only its log line is added.
    if (message.files.hiddenFor(QDir(folder).filePath(name)).isEmpty())
        message.files.write(folder, name, message.mail.asReceived());
    return name;
}

void IncomingErrorFolder::keepMessageWithUnreadContent(ReceivedMessage& message) {
    if (message.mail.hasContentOutsideParts()) keepWhole(message, "RECEPTION ERR MIME");
}

void IncomingErrorFolder::keepRequestAttachments(ReceivedMessage& message) {
    if (!message.mail.attachments().isEmpty()) keepWhole(message, "RECEPTION ERR MONITORING");
}

void IncomingErrorFolder::keepAttachment(ReceivedMessage& message, int index,
                                         const QString& safeName, const QByteArray& content) {
    const QString name = attachmentCopyName(message, index, safeName);
    message.files.write(errorFolder(message), name, content);
    logAttachmentCopy(message, name);
}

void IncomingErrorFolder::keepAttachmentFile(ReceivedMessage& message, int index,
                                             const QString& safeName, const QString& file) {
    const QString name = attachmentCopyName(message, index, safeName);
    message.files.copy(file, errorFolder(message), name);
    logAttachmentCopy(message, name);
}

void IncomingErrorFolder::keepTextPart(ReceivedMessage& message, int index,
                                       const MailAttachment& part) {
    // MessageIntake counts these parts from 0, so a first part in HTML becomes stamp +
    // ".texte0.html"; a type other than exactly "text/html" gets ".txt".
    const QString name = message.stamp + ".texte" + QString::number(index) +
                         (part.mimeType == "text/html" ? ".html" : ".txt");
    message.files.write(errorFolder(message), name, part.content);
    message.log("RECEPTION ERR TEXTE\t\t" + logField(name) + '\t' + logField(message.replyTo));
}
