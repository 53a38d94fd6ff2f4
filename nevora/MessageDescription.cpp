#include "nevora/MessageDescription.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "SafeName.h"
#include "app/FolderListing.h"
#include "app/LogField.h"
#include "app/TextCompare.h"
#include "app/WholeFile.h"
#include "nevora/NevoraText.h"
#include "nevora/XmlElementReader.h"

namespace {

QByteArray value(const QByteArray& xml, const QByteArray& tag) {
    return XmlElementReader::element(xml, tag).value_or(QByteArray());
}

// A value read with the evidence of the whole description, never with its own few bytes alone.
QString text(const QByteArray& xml, const QByteArray& tag, const OutsideText::Evidence& whole) {
    return NevoraText::decode(value(xml, tag), whole);
}

bool safe(const QByteArray& name) {
    return SafeName::check(std::string_view(name.constData(), static_cast<size_t>(name.size())),
                           SafeName::Origin::Identifier)
        .has_value();
}

// Reads one more entry than allowed, so that a list over the limit is seen and refused.
std::optional<QList<QByteArray>> entries(const QByteArray& xml, const QByteArray& block,
                                         const QByteArray& tag) {
    const std::optional<QByteArray> content = XmlElementReader::element(xml, block);
    if (!content) return QList<QByteArray>();
    QList<QByteArray> list =
        XmlElementReader::elements(*content, tag, MessageDescription::kMaxEntries + 1);
    if (list.size() > MessageDescription::kMaxEntries) return std::nullopt;
    return list;
}

NevoraPatient patientOf(const QByteArray& block, const OutsideText::Evidence& whole) {
    NevoraPatient p;
    p.id = text(block, "IDPATIENTNEVORA", whole);
    p.nom = text(block, "NOM", whole);
    p.prenom = text(block, "PRENOM", whole);
    p.adresse1 = text(block, "ADRESSE1", whole);
    p.adresse2 = text(block, "ADRESSE2", whole);
    p.codePostal = text(block, "CODEPOSTAL", whole);
    p.ville = text(block, "VILLE", whole);
    p.dateNais = text(block, "DATENAIS", whole);
    return p;
}

// Whether the text stops inside a block whose loss would send the mail elsewhere, without its
// pre-header or without its documents: its writer has not finished, or stopped.
bool stopsInsideABlock(const QByteArray& xml) {
    for (const QByteArray tag : {"MSGDESTINATAIRES", "PATIENT", "MSGDOCUMENTS"}) {
        if (!XmlElementReader::element(xml, tag) && XmlElementReader::openedContent(xml, tag))
            return true;
    }
    return false;
}

// A regular file itself, not a link to one.
bool isRegularFile(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// A document must name, by safe names, a regular file lying in the emission root itself, and
// its name must read as text, for the mail and the archive to show it. folder: the emission
// root, absolute, as the file system spells it.
std::optional<NevoraDocument> documentOf(const QByteArray& block, const QByteArray& folder,
                                         const OutsideText::Evidence& whole, QByteArray& refusal,
                                         bool& retryable) {
    NevoraDocument d;
    d.id = value(block, "IDDOCUMENT");
    d.extension = value(block, "EXTENSION");
    d.originalName = NevoraText::oneLine(text(block, "NOMORIGINAL", whole));
    d.typeDoc = value(block, "TYPEDOC");
    const QByteArray container = d.fileName() + ".mvz";
    // A hidden name is nobody's document: the lock that keeps the folder to one gateway, or a
    // file being written under its temporary name, as every listing of the folder holds.
    if (!safe(d.id) || !safe(d.extension) || !safe(container) || d.fileName().startsWith('.')) {
        refusal = "Nom de document refusé\t" + logField(d.shownName());
        return std::nullopt;
    }
    if (d.displayName().isEmpty()) {
        refusal = "Nom de fichier illisible\t" + logField(d.shownName());
        return std::nullopt;
    }
    d.path = folder + '/' + d.fileName();
    if (!isRegularFile(d.path)) {
        refusal = "Document introuvable\t" + logField(d.shownName());
        retryable = true;
        return std::nullopt;
    }
    return d;
}

// The document's name as a folder entry of that name, whole: an unsafe name is logged with its
// "/" and what precedes it, which FolderEntry::named would leave out.
FolderEntry entryNamed(const QByteArray& name) {
    FolderEntry entry;
    entry.name = name;
    return entry;
}

}  // namespace

bool NevoraRecipient::mailed() const {
    return !TextCompare::equalsIgnoringAsciiCase(type, QByteArray("A"));
}

QByteArray NevoraDocument::fileName() const {
    return id + '.' + extension;
}

QString NevoraDocument::displayName() const {
    return entryNamed(fileName()).displayName();
}

QString NevoraDocument::shownName() const {
    return entryNamed(fileName()).shownName();
}

QString NevoraDocument::containerName() const {
    return displayName() + QStringLiteral(".mvz");
}

bool NevoraDocument::isText() const {
    return TextCompare::equalsIgnoringAsciiCase(extension, QByteArray("txt"));
}

bool MessageDescription::isMessage(const QByteArray& bytes) {
    return XmlElementReader::openedContent(bytes, "MSGDESTINATAIRE") ||
           XmlElementReader::openedContent(bytes, "MSGDOCUMENT");
}

MessageDescription::Reading MessageDescription::read(const QByteArray& bytes,
                                                     const QString& emissionFolder) {
    if (stopsInsideABlock(bytes)) return {std::nullopt, "Description incomplète", true};
    const OutsideText::Evidence whole = NevoraText::evidenceOf(bytes);
    MessageDescription m;
    m.idMessage = text(bytes, "IDMESSAGE", whole);
    m.dateEvenement = text(bytes, "DATEEVENEMENT", whole);
    m.idEmetteur = value(bytes, "IDNEVORAEMETTEUR");
    m.idEmetteurText = text(bytes, "IDNEVORAEMETTEUR", whole);
    m.idTypeMessage = value(bytes, "IDTYPEMESSAGE");
    m.titre = NevoraText::oneLine(text(bytes, "TITRE", whole));
    const std::optional<QList<QByteArray>> recipients =
        entries(bytes, "MSGDESTINATAIRES", "MSGDESTINATAIRE");
    if (!recipients) return {std::nullopt, "Plus de 1000 destinataires"};
    for (const QByteArray& block : *recipients)
        m.recipients << NevoraRecipient{value(block, "IDNEVORADESTINATAIRE"),
                                        value(block, "TYPEDESTINATAIRE"),
                                        text(block, "IDNEVORADESTINATAIRE", whole)};
    if (const std::optional<QByteArray> patient = XmlElementReader::element(bytes, "PATIENT"))
        m.patient = patientOf(*patient, whole);
    const std::optional<QList<QByteArray>> documents =
        entries(bytes, "MSGDOCUMENTS", "MSGDOCUMENT");
    if (!documents) return {std::nullopt, "Plus de 1000 documents"};
    const QByteArray folder = QFile::encodeName(QDir(emissionFolder).absolutePath());
    for (const QByteArray& block : *documents) {
        QByteArray refusal;
        bool retryable = false;
        std::optional<NevoraDocument> document = documentOf(block, folder, whole, refusal, retryable);
        if (!document) return {std::nullopt, refusal, retryable};
        m.documents << std::move(*document);
    }
    return {std::move(m), {}};
}

QList<QByteArray> MessageDescription::documentNames(const QByteArray& bytes) {
    return documentList(bytes).names;
}

MessageDescription::DocumentList MessageDescription::documentList(const QByteArray& bytes) {
    DocumentList list;
    std::optional<QByteArray> content = XmlElementReader::element(bytes, "MSGDOCUMENTS");
    if (content) {
        list.block = DocumentList::Block::Whole;
    } else {
        content = XmlElementReader::openedContent(bytes, "MSGDOCUMENTS");
        if (!content) return list;
        list.block = DocumentList::Block::Cut;
    }
    for (const QByteArray& block :
         XmlElementReader::elements(*content, "MSGDOCUMENT", kMaxEntries)) {
        NevoraDocument document;
        document.id = value(block, "IDDOCUMENT");
        document.extension = value(block, "EXTENSION");
        list.names << document.fileName();
    }
    return list;
}

MessageDescription::Reading MessageDescription::readFile(const QByteArray& path,
                                                         const QString& emissionFolder) {
    const std::optional<QByteArray> bytes = WholeFile::read(path);
    if (!bytes) return {std::nullopt, "Description illisible", true};
    // A document (a clinical document, any XML) that landed before the description listing it:
    // it waits for that one.
    if (!stopsInsideABlock(*bytes) && !isMessage(*bytes)) return {std::nullopt, kNotAMessage, true};
    return read(*bytes, emissionFolder);
}
