#include "incoming/IncomingErrorFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/App.h"
#include "app/DurableFile.h"
#include "incoming/ReceivedMessage.h"

namespace {

QString errorFolder() {
    const QString folder = theApp().fPepinFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw ReceptionFailure("Dossier ZoreviMV-DOZEDO-Rec inutilisable");
    return folder;
}

void write(const QString& name, const QByteArray& content) {
    const QString path = QDir(errorFolder()).filePath(name);
    QString why;
    if (!DurableFile::write(path, content, 0644, DurableFile::Existing::Keep, &why))
        throw ReceptionFailure("Copie impossible dans ZoreviMV-DOZEDO-Rec\t" + logField(name) +
                               '\t' + logField(why));
}

QString attachmentCopyName(const ReceivedMessage& message, int index, const QString& safeName) {
    const QString base = message.stamp + '.' + QString::number(index);
    return safeName.isEmpty() ? base : base + '.' + safeName;
}

void logAttachmentCopy(const ReceivedMessage& message, const QString& name) {
    theApp().AppendLogFile("RECEPTIONPJERR COPIE\t\t" + logField(name) + '\t' +
                           logField(message.replyTo));
}

}  // namespace

void IncomingErrorFolder::keepBody(const ReceivedMessage& message) {
    write(message.stamp, message.body);
}

void IncomingErrorFolder::keepAttachment(const ReceivedMessage& message, int index,
                                         const QString& safeName, const QByteArray& content) {
    const QString name = attachmentCopyName(message, index, safeName);
    write(name, content);
    logAttachmentCopy(message, name);
}

void IncomingErrorFolder::keepAttachmentFile(const ReceivedMessage& message, int index,
                                             const QString& safeName, const QString& file) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        throw ReceptionFailure("Copie de conteneur illisible\t" + logField(file));
    keepAttachment(message, index, safeName, source.readAll());
}
