#include "nevora/NevoraReceptionStep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/FolderListing.h"
#include "app/GatewayLog.h"
#include "app/KeyFolderReadable.h"
#include "app/PluginBindings.h"
#include "app/WholeFile.h"
#include "app/WorkFolder.h"

namespace {

QByteArray withSeparator(const QString& folder) {
    return QFile::encodeName(QDir(folder).absolutePath() + '/');
}

QByteArray code(const char* what, int32_t result) {
    return QByteArray(what) + " (" + QByteArray::number(result) + ')' +
           GatewayLog::meaningOf(result);
}

// The three work folders of one message, inside a folder of its own made for it: nothing an
// earlier message left behind is ever in them.
class WorkFolders {
public:
    explicit WorkFolders(const QString& parent)
        : root_(parent, QString::fromLatin1(NevoraReceptionStep::kWorkFolderName)) {
        if (root_.path().isEmpty()) return;
        const QDir dir(root_.path());
        ready_ = dir.mkdir(QStringLiteral("mailfolder")) &&
                 dir.mkdir(QStringLiteral("htmlfolder")) && dir.mkdir(QStringLiteral("pjfolder"));
    }

    bool ready() const { return ready_; }
    QString mail() const { return QDir(root_.path()).filePath(QStringLiteral("mailfolder")); }
    QString html() const { return QDir(root_.path()).filePath(QStringLiteral("htmlfolder")); }
    QString attachments() const { return QDir(root_.path()).filePath(QStringLiteral("pjfolder")); }
    WorkFolder& root() { return root_; }

private:
    WorkFolder root_;
    bool ready_ = false;
};

// Every file of a work folder but the one named skip, in name order; false when one cannot be
// read.
bool collect(const QString& folder, QList<NevoraUnpackedFile>& into, const QByteArray& skip = {}) {
    // Listed by their bytes, so that a name in another character set is read like any other.
    for (const FolderEntry& entry : FolderListing::entries(folder)) {
        // The unpacker writes plain files only; anything else is not its output.
        if (entry.isDir || entry.isSymLink) continue;
        if (!skip.isEmpty() && entry.name == skip) continue;
        const std::optional<QByteArray> content = WholeFile::read(entry.path);
        if (!content) return false;
        into.append({entry.anyName(), *content});
    }
    return true;
}

}  // namespace

PluginNevoraReceptionLibrary::PluginNevoraReceptionLibrary(MorvellaClass& unpacker,
                                                           MorvellaPrivateClass& decrypter,
                                                           QByteArray keyFolder)
    : unpacker_(unpacker), decrypter_(decrypter), keyFolder_(std::move(keyFolder)) {}

int32_t PluginNevoraReceptionLibrary::demime(const QByteArray& entity, const QByteArray& mailFolder,
                                             const QByteArray& htmlFolder,
                                             const QByteArray& attachmentFolder) {
    return unpacker_.RBDEMIMER(entity, mailFolder, htmlFolder, attachmentFolder, 0);
}

int32_t PluginNevoraReceptionLibrary::decrypt(const QByteArray& armoured, QByteArray& clear,
                                              QByteArray& parameters) {
    QByteArray messageId;
    return decrypter_.RBDecrypterMem4Priv(armoured, clear, keyFolder_, parameters, messageId);
}

NevoraReceptionStep::NevoraReceptionStep(NevoraReceptionLibrary& library, QString workFolder)
    : library_(library), workFolder_(std::move(workFolder)) {}

NevoraReception NevoraReceptionStep::run(const QByteArray& body) {
    WorkFolders work(workFolder_);
    NevoraReception r =
        unpack(work.ready() ? work.mail() : QString(), work.html(), work.attachments(), body);
    // No decrypted text stays behind; a folder that cannot go is told, and never used again.
    if (!work.root().remove()) r.notRemoved = work.root().path();
    return r;
}

NevoraReception NevoraReceptionStep::unpack(const QString& mail, const QString& html,
                                            const QString& attachments, const QByteArray& body) {
    NevoraReception r;
    if (mail.isEmpty()) {
        r.outcome = NevoraReception::Outcome::NotTried;
        r.why = "Dossiers de travail Nevora impossibles à créer";
        return r;
    }
    if (!NevoraReceived::bodyUsable(body)) {
        r.shortBody = true;
        r.why = "Corps trop court";
        return r;
    }
    const int32_t unpacked =
        library_.demime(body, withSeparator(mail), withSeparator(html), withSeparator(attachments));
    // What the unpacker wrote is kept whatever became of the rest: beside the text part, the mail
    // folder holds every further text part ("corps-2.txt"...).
    if (!collect(mail, r.unpacked, kTextPart) || !collect(html, r.unpacked) ||
        !collect(attachments, r.unpacked)) {
        r.outcome = NevoraReception::Outcome::NotTried;
        r.why = "Parties démimées illisibles";
        return r;
    }
    if (unpacked != 0) {
        r.why = code("Démimage refusé", unpacked);
        return r;
    }
    decrypt(QDir(mail).filePath(QString::fromLatin1(kTextPart)), r);
    return r;
}

void NevoraReceptionStep::decrypt(const QString& textPart, NevoraReception& r) {
    if (!QFileInfo(textPart).isFile()) {
        r.why = "Pas de partie texte";
        return;
    }
    const std::optional<QByteArray> armoured = WholeFile::read(textPart);
    if (!armoured) {
        r.why = "Partie texte illisible";
        return;
    }
    QByteArray parameters;
    if (const int32_t result = library_.decrypt(*armoured, r.clear, parameters); result != 0) {
        r.clear.clear();
        r.why = code("Déchiffrement refusé", result);
        r.decryption = result;
        r.keys = KeyFolderReadable::namedInText(*armoured);
        return;
    }
    r.received = NevoraReceived::fromParameters(parameters);
    if (!r.received.replyTo) {
        r.clear.clear();
        r.why = "Paramètre REPLYTO absent";
        return;
    }
    r.outcome = NevoraReception::Outcome::Delivered;
}
