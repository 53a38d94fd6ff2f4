#include "nevora/NevoraMailBuilder.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "ContainerRules.h"
#include "SafeName.h"
#include "app/FolderListing.h"
#include "app/GatewayLog.h"
#include "app/LogField.h"
#include "app/MailSize.h"
#include "app/WholeFile.h"
#include "nevora/NevoraText.h"
#include "nevora/PatientPreHeader.h"

using namespace Qt::StringLiterals;

struct NevoraMailBuilder::Parts {
    using Packed = NevoraMailDraft::Packed;
    QByteArray extracts;
    QByteArray attachmentList;
    // The characters written in plain form in the clear text (LibraryCharacters).
    QByteArray spelledOut;
    bool strayBytes = false;
    QList<Packed> packed;
    QList<QByteArray> documents;
    // The documents already in the mail, inline or packed: one listed twice goes in once.
    QSet<QByteArray> carried;

    // The container's name, IDDOCUMENT.EXTENSION.mvz read as text. Two documents whose names
    // read alike (the same name in UTF-8 and in Windows-1252) would share one container: the
    // later takes -2, -3... before the extension, so that neither is lost.
    QString containerName(const NevoraDocument& document) const {
        const QByteArray name = document.displayName().toUtf8();
        QString candidate = document.containerName();
        for (unsigned n = 2;; ++n) {
            const auto holder = std::find_if(packed.begin(), packed.end(), [&](const Packed& p) {
                return QFileInfo(p.container).fileName() == candidate;
            });
            if (holder == packed.end() || holder->source == document.path) return candidate;
            // Room is kept for the ".mvz" that follows the numbered name.
            candidate = QString::fromStdString(SafeName::numbered(
                            std::string_view(name.constData(), static_cast<size_t>(name.size())), n,
                            SafeName::kMaxNameBytes - 4)) +
                        u".mvz"_s;
        }
    }
};

namespace {

QByteArray libraryPath(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

QByteArray library(const QString& text, QByteArray& spelledOut) {
    return NevoraText::toLibrary(text, &spelledOut);
}

QByteArray containerRefusal(int32_t code, const QString& name) {
    return "CONTENEUR ERR\t" + QByteArray::number(code) + GatewayLog::meaningOf(code) + '\t' +
           logField(name);
}

QByteArray containerRefusal(const ContainerRules::Refusal& refusal) {
    return "CONTENEUR ERR\t" + GatewayLog::codeWithCause(refusal.code, refusal.why);
}

QByteArray containerRefusal(const ContainerRules::Refusal& refusal, const QString& name) {
    return containerRefusal(refusal) + '\t' + logField(name);
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

// The library writes the container under its name: one the file system cannot hold is refused at
// every attempt.
bool containerNameFits(const QString& container) {
    return QFile::encodeName(QFileInfo(container).fileName()).size() <=
           static_cast<qsizetype>(SafeName::kMaxNameBytes);
}

// Retrying may help: its permissions may be mended, or it may be there whole at the next batch.
NevoraMailBuilder::Refusal unreadable(const QString& name) {
    return {"Document illisible\t" + logField(name), false};
}

bool keyIsSafe(const QByteArray& key) {
    return SafeName::check(std::string_view(key.constData(), static_cast<size_t>(key.size())),
                           SafeName::Origin::Identifier)
        .has_value();
}

}  // namespace

NevoraMailBuilder::NevoraMailBuilder(NevoraCipher& cipher, NevoraMailSettings settings,
                                     LibraryTextOf libraryText, Lines debug)
    : cipher_(cipher),
      settings_(std::move(settings)),
      libraryText_(std::move(libraryText)),
      debug_(std::move(debug)) {}

void NevoraMailBuilder::debug(const QByteArray& line) const {
    if (debug_) debug_(line);
}

QString NevoraMailBuilder::subjectOf(const MessageDescription& description, bool anyMailed) {
    if (!anyMailed) return QString::fromLatin1(kNoRecipientSubject);
    if (!description.titre.isEmpty()) return description.titre;
    return u"Message Nevora "_s + NevoraText::oneLine(description.idMessage);
}

// A small text document goes inline, unless it cannot travel as text (a NUL byte, a character
// without a Windows-1252 equivalent): then it is packed like any other document, carried whole.
bool NevoraMailBuilder::addDocument(const NevoraDocument& document,
                                    const ContainerFolder& containers, Parts& parts,
                                    Refusal& refusal) {
    if (parts.carried.contains(document.path)) return true;
    parts.carried.insert(document.path);
    // Shown under its name's reading, found by its name's bytes.
    const QString name = document.displayName();
    const std::optional<FolderEntry> file = FolderEntry::at(document.path);
    const qint64 size = file ? file->size : 0;
    if (document.isText() && size < kInlineLimit) {
        const std::optional<QByteArray> data = WholeFile::read(document.path);
        if (!data) {
            refusal = unreadable(name);
            return false;
        }
        // Read first: a UTF-16 text holds NUL bytes that are no part of its text.
        const LibraryCharacters::Conversion text = libraryText_(*data, settings_.accents);
        if (text.text && !text.text->contains('\0')) {
            parts.extracts += library(u"\n------ Extraction Fichier '"_s + document.originalName +
                                          u"' ------\n"_s,
                                      parts.spelledOut) +
                              *text.text + '\n';
            LibraryCharacters::addSpelledOut(parts.spelledOut, text.spelledOut);
            parts.strayBytes = parts.strayBytes || text.strayBytes;
            return true;
        }
    }
    const QString container = parts.containerName(document);
    parts.packed << Parts::Packed{document.path, containers.pathFor(container), name, size};
    parts.attachmentList +=
        library(u"Fichier Joint : "_s + document.originalName + u" ("_s + container + u")\n"_s,
                parts.spelledOut);
    return true;
}

// Every container checked against the packer's rules before the first is packed: what no attempt
// can pack refuses the description for good, a document that cannot be opened yet for now, and
// no key byte is given up for either.
bool NevoraMailBuilder::checkPacking(const Parts& parts, const QByteArray& recipients,
                                     Refusal& refusal) {
    if (parts.packed.isEmpty()) return true;
    if (const auto refused = ContainerRules::recipientsRefusal(view(recipients))) {
        refusal = {containerRefusal(*refused), true};
        return false;
    }
    for (const Parts::Packed& p : parts.packed) {
        if (const auto refused =
                ContainerRules::sourceRefusal(view(p.source), static_cast<quint64>(p.size))) {
            refusal = {containerRefusal(*refused, p.name), true};
            return false;
        }
        if (!containerNameFits(p.container)) {
            refusal = {containerRefusal({MorvResult::kContainerWriteFailed,
                                         "nom du conteneur de plus de 255 octets"},
                                        p.name),
                       true};
            return false;
        }
    }
    for (const Parts::Packed& p : parts.packed) {
        if (!PluginBindings::sourceOpens(p.source)) {
            refusal = unreadable(p.name);
            return false;
        }
    }
    return true;
}

bool NevoraMailBuilder::packAll(const QList<NevoraMailDraft::Packed>& packed,
                                const QByteArray& recipients, Refusal& refusal) {
    // The largest first: a document that the container's own framing takes over the bound is
    // refused before any other container has given up key bytes.
    QList<Parts::Packed> largestFirst = packed;
    std::stable_sort(
        largestFirst.begin(), largestFirst.end(),
        [](const Parts::Packed& a, const Parts::Packed& b) { return a.size > b.size; });
    for (const Parts::Packed& p : largestFirst) {
        const int32_t code = cipher_.pack(p.source, libraryPath(p.container), settings_.defaultKey,
                                          settings_.keyFolder, recipients);
        if (code == 0 && QFileInfo::exists(p.container)) continue;
        const bool waitsForKey = PluginBindings::packingWaitsForKey(code, p.source);
        if (code == MorvResult::kFileNotFound && !waitsForKey)
            refusal = unreadable(p.name);
        else
            refusal = {containerRefusal(code, p.name), code == MorvResult::kContainerTooLarge,
                       waitsForKey};
        return false;
    }
    return true;
}

std::optional<NevoraMailDraft> NevoraMailBuilder::draft(const MessageDescription& description,
                                                        const QByteArray& descriptionPath,
                                                        const RoutesFile& routes,
                                                        const ContainerFolder& containers,
                                                        Refusal& refusal) {
    std::optional<NevoraMailDraft> d =
        plan(description, descriptionPath, routes, containers, refusal);
    if (!d) return std::nullopt;
    if (!packAll(d->packed, d->recipients.list, refusal)) return std::nullopt;
    for (const Parts::Packed& p : d->packed) d->containers << p.container;
    debug("Replyto = " + logField(d->emitter.mailbox) + ".nevora");
    return d;
}

std::optional<NevoraMailDraft> NevoraMailBuilder::plan(const MessageDescription& description,
                                                       const QByteArray& descriptionPath,
                                                       const RoutesFile& routes,
                                                       const ContainerFolder& containers,
                                                       Refusal& refusal) {
    NevoraMailDraft d;
    d.emitter = NevoraEmitter::resolve(description.idEmetteur, routes, settings_.domains,
                                       description.idEmetteurText);
    d.recipients = NevoraRecipients::resolve(description.recipients, routes, settings_.domains);
    for (const QByteArray& id : d.recipients.passedIn)
        debug("### ERR ### Dest In instead of Out!!!! " + logField(id));
    d.subject = subjectOf(description, d.recipients.anyMailed);
    Parts parts;
    if (description.patient) {
        d.clearText = library(
            PatientPreHeader::lines(
                {*description.patient, description.idMessage, description.dateEvenement,
                 NevoraText::decode(d.emitter.mailbox), NevoraText::decode(d.recipients.list)}),
            parts.spelledOut);
    }
    for (const NevoraDocument& document : description.documents) {
        if (!addDocument(document, containers, parts, refusal)) return std::nullopt;
        // Each file is archived once; the description itself goes last, as the description.
        if (document.path != descriptionPath && !parts.documents.contains(document.path))
            parts.documents << document.path;
    }
    d.clearText += parts.extracts + parts.attachmentList + "\n****FIN****\n****FINFICHIER****\n";
    d.spelledOut = parts.spelledOut;
    d.strayBytes = parts.strayBytes;
    // The library takes no text holding a NUL byte, whatever the key: refused before any
    // container gives up key bytes.
    for (const QByteArray* text : {&d.clearText, &d.recipients.list, &d.emitter.replyToParam}) {
        if (text->contains('\0')) {
            refusal = {"Texte contenant un octet nul", true};
            return std::nullopt;
        }
    }
    if (!checkPacking(parts, d.recipients.list, refusal)) return std::nullopt;
    d.packed = parts.packed;
    d.record = {descriptionPath, parts.documents};
    return d;
}

qint64 NevoraMailBuilder::plannedMailSize(const NevoraMailDraft& planned,
                                          const QByteArray& sender) {
    const QByteArray& recipients = planned.recipients.list;
    // The mail's frame, its contents empty; their sizes are worked out.
    MailMessage frame = composeHeaders(planned, sender, {});
    QList<qint64> containers;
    for (const NevoraMailDraft::Packed& p : planned.packed) {
        containers << MailSize::containerBytes(
            p.size, QFileInfo(QFile::decodeName(p.source)).fileName().toUtf8().size(),
            recipients.size());
        frame.addAttachment(QFileInfo(p.container).fileName(), {});
    }
    return MailSize::mailBytes(frame,
                               MailSize::encryptedText(planned.clearText.size(), recipients.size(),
                                                       planned.emitter.replyToParam.size()),
                               containers);
}

std::optional<QByteArray> NevoraMailBuilder::encrypt(const NevoraMailDraft& draft,
                                                     const QByteArray& key,
                                                     const QString& descriptionName,
                                                     QByteArray& keyNotFound, Refusal* refusal) {
    keyNotFound.clear();
    QByteArray encrypted;
    if (keyIsSafe(key) &&
        cipher_.encrypt(draft.clearText, encrypted, key, settings_.keyFolder, draft.recipients.list,
                        draft.emitter.replyToParam) == 0 &&
        !encrypted.isEmpty())
        return encrypted;
    keyNotFound = "KeyNotFound (using " + logField(settings_.defaultKey) + ") \t" + logField(key) +
                  '\t' + logField(descriptionName);
    encrypted.clear();
    const int32_t code =
        cipher_.encrypt(draft.clearText, encrypted, settings_.defaultKey, settings_.keyFolder,
                        draft.recipients.list, draft.emitter.replyToParam);
    if (code == 0 && !encrypted.isEmpty()) return encrypted;
    if (refusal) *refusal = {"Cryptage impossible", false, PluginBindings::keyUnusable(code)};
    return std::nullopt;
}

MailMessage NevoraMailBuilder::composeHeaders(const NevoraMailDraft& draft,
                                              const QByteArray& sender, const QByteArray& body) {
    MailMessage mail;
    for (const QByteArray& address : draft.recipients.addresses)
        mail.addTo(NevoraText::decode(address));
    mail.setSubject(draft.subject);
    mail.setFrom(QString::fromUtf8(sender));
    // The message carries its one MIME-Version header from the start.
    mail.addHeader(u"X-Mailer"_s, u"REROZAVIV"_s);
    mail.addHeader(u"X-Priority"_s, u"3"_s);
    mail.setPlainTextBody(body, "us-ascii");
    return mail;
}

std::optional<MailMessage> NevoraMailBuilder::compose(const NevoraMailDraft& draft,
                                                      const QByteArray& sender,
                                                      const QByteArray& encrypted,
                                                      QByteArray& refusal) {
    MailMessage mail = composeHeaders(draft, sender, encrypted);
    for (const QString& container : draft.containers) {
        if (!mail.addAttachmentFile(container)) {
            refusal = "Pièce jointe illisible\t" + logField(QFileInfo(container).fileName());
            return std::nullopt;
        }
    }
    return mail;
}
