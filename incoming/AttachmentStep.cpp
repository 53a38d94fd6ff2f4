#include "incoming/AttachmentStep.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>

#include "PosixFile.h"
#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/Folders.h"
#include "app/GatewayLog.h"
#include "app/GatewaySettings.h"
#include "app/LogField.h"
#include "app/PluginBindings.h"
#include "app/RoadHost.h"
#include "app/WorkFolder.h"
#include "incoming/IncomingErrorFolder.h"
#include "incoming/ReceivedMessage.h"
#include "incoming/ReceptionNames.h"

namespace {

const char kWorkFolderName[] = "zorevirxtemp";

QByteArray withSeparator(const QString& folder) {
    return QFile::encodeName(QDir(folder).absolutePath() + '/');
}

QString privateTemp(const ReceivedMessage& message) {
    const QString temp = message.host.folders().temp();
    if (temp.isEmpty()) throw ReceptionFailure("Dossier temporaire privé inutilisable");
    return temp;
}

bool isWriteFailure(int32_t result) {
    return result == MorvResult::kContainerWriteFailed ||
           result == MorvResult::kContainerCannotCreate;
}

}  // namespace

// A container the library could not write out into the private temporary folder (its disk full,
// say) is no container at fault: the message is taken again later rather than its container kept
// as unreadable.
void AttachmentStep::failedToWrite(int32_t result, const QString& folder) {
    if (!isWriteFailure(result)) return;
    throw ReceptionFailure("Conteneur impossible à écrire\t" + logField(folder) + '\t' +
                           QByteArray::number(result) + GatewayLog::meaningOf(result));
}

QString AttachmentStep::destinationFolder(ReceivedMessage& message) {
    if (message.root.isEmpty() || !QFileInfo(message.root).isDir())
        throw ReceptionFailure("Dossier de réception inutilisable\t" + logField(message.root));
    if (!message.settings.f1dossierParExp || message.senderFolder.isEmpty()) return message.root;
    const QString sub = QDir(message.root).filePath(message.senderFolder);
    if (::mkdir(QFile::encodeName(sub).constData(), 0777) == 0) {
        if (message.settings.fCheckBoxTxPJ)
            message.debug("newcurrentfile.createasfolder=" + logField(sub));
    } else if (const int error = errno; error != EEXIST) {
        const QString why = PosixFile::errnoText("mkdir");
        if (!message.refusedForGood(error))
            throw WriteFailure(
                "Dossier impossible à créer\t" + logField(sub) + '\t' + logField(why), error);
        // A sender's name the disk refuses leaves the message's items in the root.
        message.log(refusedLine(logField(message.senderFolder), why));
        message.senderFolder.clear();
        return message.root;
    }
    // A file standing in place of the sender's folder leaves the items in the root.
    return QFileInfo(sub).isDir() ? sub : message.root;
}

void AttachmentStep::run() {
    message_.armouredBody = message_.body.toUpper().contains("#BINASCII");
    const QList<MailAttachment> attachments = message_.mail.attachments();
    for (int i = 0; i < attachments.size(); ++i) handle(i, attachments[i]);
}

void AttachmentStep::handle(int index, const MailAttachment& attachment) {
    const std::optional<QString> name = ReceptionNames::safeFileName(attachment.name);
    if (!name) {
        message_.log("RECEPTIONPJERR NOM\t\t" + logField(attachment.name) + '\t' +
                     logField(message_.replyTo));
        IncomingErrorFolder::keepAttachment(message_, index, {}, attachment.content);
        return;
    }
    if (message_.settings.fproxymorvella) {
        storeAsReceived(index, *name, attachment);
        return;
    }
    const bool fileByFile = message_.settings.fCheckBoxTxPJ;
    if (!name->endsWith(QStringLiteral(".mvz"), Qt::CaseInsensitive)) {
        // Not a container: nothing decrypts it, so it is kept rather than dropped.
        IncomingErrorFolder::keepAttachment(message_, index, *name, attachment.content);
        return;
    }
    message_.debug(".mvz trouvé");
    const QString copy = saveContainerCopy(*name, attachment);
    if (fileByFile)
        unpackFileByFile(index, *name, copy);
    else
        unpackIntoFolder(index, *name, copy);
    message_.remove(copy);
}

// Every attachment of the message goes into one folder S.f, which appears with the message's
// other files.
void AttachmentStep::storeAsReceived(int index, const QString& name,
                                     const MailAttachment& attachment) {
    if (proxyFolder_.isEmpty())
        proxyFolder_ =
            message_.files.makeFolder(destinationFolder(message_), message_.stamp + ".f");
    QString why;
    if (!DurableFile::write(QDir(proxyFolder_).filePath(name), attachment.content, 0644,
                            DurableFile::Existing::Keep, &why)) {
        const int error = errno;
        if (!message_.refusedForGood(error))
            throw WriteFailure(
                "Fichier impossible à écrire\t" + logField(name) + '\t' + logField(why), error);
        message_.log(refusedLine(logField(name), why));
        IncomingErrorFolder::keepAttachment(message_, index, name, attachment.content);
        return;
    }
    message_.debug("enregistrement pj " + logField(name));
}

// The copy's content is the decoded attachment: one that cannot be saved is a disk that fails
// (full, say), not a container at fault, and the message is taken again later.
QString AttachmentStep::saveContainerCopy(const QString& name, const MailAttachment& attachment) {
    const QString copy = QDir(privateTemp(message_)).filePath(name);
    if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink()) {
        message_.log("Destruction ancien \t" + logField(name));
        message_.remove(copy);
    }
    if (!attachment.saveTo(copy)) throw ReceptionFailure("Copie impossible\t" + logField(copy));
    message_.debug("enregistrement mvz dans zorevirxtemp");
    return copy;
}

// The container is unpacked into a hidden folder that takes the name S.f + index with the
// message's other files; a failed unpacking leaves nothing of it but the copy in the error
// folder.
void AttachmentStep::unpackIntoFolder(int index, const QString& name, const QString& copy) {
    const QString folderName = message_.stamp + ".f" + QString::number(index);
    const QString hidden = message_.files.makeFolder(destinationFolder(message_), folderName);
    int32_t result = message_.library->RBDecrypterPieceJointe2(
        QFile::encodeName(copy), withSeparator(hidden), message_.settings.fKeyFolderPath);
    // Staged, the folder goes with the message's other files when it waits.
    message_.waitIfKeysUnreadable(result, KeyFolderReadable::namedInContainer(copy));
    const QByteArray fields = "\t\t" + logField(folderName) + '\t' + logField(message_.replyTo);
    QByteArray refused;
    if (isWriteFailure(result)) result = unpackThroughWorkFolder(copy, hidden, &refused);
    if (result == 0) {
        message_.files.finishFolder(hidden);
        message_.delivered = true;
        message_.logPublished("RECEPTIONPJ" + fields);
        return;
    }
    if (!refused.isEmpty()) message_.log(refused);
    message_.log("RECEPTIONPJERR" + fields);
    if (!message_.files.drop(hidden)) message_.log(notRemovedLine(hidden));
    IncomingErrorFolder::keepAttachmentFile(message_, index, name, copy);
}

// The library tells that it could not write a file out, not why. The container is unpacked again
// into a work folder of the private temporary folder and its files copied into the container's
// folder here, where a write that fails tells its own error number: one that may pass makes the
// message wait; a name or a size the reception disk refuses for good is told (refused) and the
// container takes the road of one that cannot be unpacked.
int32_t AttachmentStep::unpackThroughWorkFolder(const QString& copy, const QString& hidden,
                                                QByteArray* refused) {
    for (const FolderEntry& entry : FolderListing::entries(hidden))
        if (!DurableFile::removeTree(entry.path))
            message_.log(notRemovedLine(QFile::decodeName(entry.path)));
    WorkFolder work(privateTemp(message_), QString::fromLatin1(kWorkFolderName));
    if (work.path().isEmpty())
        throw ReceptionFailure("Dossier impossible à créer\t" +
                               logField(QDir(privateTemp(message_)).filePath(kWorkFolderName)));
    const int32_t result = message_.library->RBDecrypterPieceJointe2(
        QFile::encodeName(copy), withSeparator(work.path()), message_.settings.fKeyFolderPath);
    failedToWrite(result, work.path());
    if (result != 0) return result;
    for (const FolderEntry& entry : FolderListing::entries(work.path())) {
        const QString target = QDir(hidden).filePath(QFile::decodeName(entry.name));
        QString staged;
        QString why;
        if (DurableFile::copyHidden(entry.path, target, &staged, &why) &&
            DurableFile::publish(staged, target, DurableFile::Existing::Keep, &why))
            continue;
        const int error = errno;
        if (!staged.isEmpty()) ::unlink(QFile::encodeName(staged).constData());
        if (!message_.refusedForGood(error))
            throw WriteFailure(
                "Conteneur impossible à écrire\t" + logField(target) + '\t' + logField(why), error);
        *refused = refusedLine(logField(entry.anyName()), why);
        return MorvResult::kContainerWriteFailed;
    }
    if (!work.remove()) message_.log(notRemovedLine(work.path()));
    return 0;
}

// Each container is unpacked into a work folder of its own, so that nothing another container
// or message left behind is ever delivered with it; the folder goes once its files are staged.
void AttachmentStep::unpackFileByFile(int index, const QString& name, const QString& copy) {
    WorkFolder work(privateTemp(message_), QString::fromLatin1(kWorkFolderName));
    if (work.path().isEmpty())
        throw ReceptionFailure("Dossier impossible à créer\t" +
                               logField(QDir(privateTemp(message_)).filePath(kWorkFolderName)));
    message_.debug("création nouveau zorevirxtemp");
    const int32_t result = message_.library->RBDecrypterPieceJointe2(
        QFile::encodeName(copy), withSeparator(work.path()), message_.settings.fKeyFolderPath);
    message_.debug("decryptage PJ, status=" + QByteArray::number(result) +
                   GatewayLog::meaningOf(result));
    message_.waitIfKeysUnreadable(result, KeyFolderReadable::namedInContainer(copy));
    failedToWrite(result, work.path());
    // What the library wrote before a failure is delivered; the container is kept whole too, and
    // so is one a file of which the reception disk refuses.
    const bool whole = deliverUnpacked(index, work.path());
    if (result != 0 || !whole) IncomingErrorFolder::keepAttachmentFile(message_, index, name, copy);
    if (work.remove())
        message_.debug("destruction ancien zorevirxtemp");
    else
        message_.log(notRemovedLine(work.path()));
}

bool AttachmentStep::deliverUnpacked(int index, const QString& workFolder) {
    // Listed by their bytes: a container made on another system may name its files in another
    // character set, and such a file is delivered like any other, never left behind.
    QList<FolderEntry> files;
    QStringList shown;
    for (const FolderEntry& entry : FolderListing::entries(workFolder)) {
        if (entry.name == ".DS_Store") continue;
        const std::optional<QString> name = ReceptionNames::safeFileName(entry.anyName());
        if (!name) continue;  // the library writes only safe names
        files << entry;
        shown << *name;
    }
    // The same name in two character sets reads alike: each file keeps a name of its own.
    shown = ReceptionNames::distinct(shown);
    bool whole = true;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString folder = destinationFolder(message_);
        const QString targetName =
            ReceptionNames::fitted(message_.stamp + '.' + QString::number(index) + '.', shown[i]);
        const QString target = QDir(folder).filePath(targetName);
        if (folder == message_.root) message_.debug("newcurrentfile=" + logField(target));
        try {
            message_.files.copy(files[i].path, folder, targetName);
        } catch (const WriteFailure& failure) {
            if (!message_.refusedForGood(failure.error())) throw;
            message_.log(refusedLine(logField(targetName), QString::fromUtf8(failure.what())));
            whole = false;
            continue;
        }
        ::unlink(files[i].path.constData());
        message_.debug("MoveFileTo=" + logField(target));
        message_.delivered = true;
    }
    return whole;
}
