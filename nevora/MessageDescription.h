// A Nevora message description: the XML file that the sending application drops into the
// emission root beside the documents of one network message. Every element is read through the
// element reader; an absent element reads as empty and nothing is mandatory. A description that
// cannot be sent as written (too many entries, a document name that is unsafe, reads in no
// character set or names no regular file of the emission root, a text that stops inside its
// recipients, patient or documents block) is refused as a whole, with a reason for the log, so
// that nothing it lists is left out of a mail without a trace.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct NevoraRecipient {
    QByteArray id;    // IDNEVORADESTINATAIRE, as written
    QByteArray type;  // TYPEDESTINATAIRE
    // The identifier as the whole description's text reads it, looked up in the routes file
    // (null: the identifier is read alone).
    QString idText = QString();
    // Type "A" is never mailed; any other type, the empty one included, is.
    bool mailed() const;
};

struct NevoraPatient {
    QString id;  // IDPATIENTNEVORA
    QString nom;
    QString prenom;
    QString adresse1;
    QString adresse2;
    QString codePostal;
    QString ville;
    QString dateNais;  // YYYYMMDD
};

// A document is the file whose name has exactly the bytes of IDDOCUMENT + "." + EXTENSION, in
// whatever character set the sending application wrote them (a Windows share writes
// Windows-1252): the description's bytes are its name on disk, never converted. It is shown, in
// the mail and the archive, under that name's reading.
struct NevoraDocument {
    QByteArray id;         // IDDOCUMENT: a safe name
    QByteArray extension;  // EXTENSION, without the dot: a safe name
    QString originalName;  // NOMORIGINAL, shown in the mail
    QByteArray typeDoc;    // TYPEDOC, read and not used
    QByteArray path;       // the document file in the emission root, as the file system spells it
    // IDDOCUMENT + "." + EXTENSION, the bytes as written
    QByteArray fileName() const;
    // fileName read as text: UTF-8, else Windows-1252; empty when it is neither.
    QString displayName() const;
    // fileName as a log line shows it (as FolderEntry::shownName).
    QString shownName() const;
    // displayName + ".mvz", the name of its container
    QString containerName() const;
    bool isText() const;  // EXTENSION "txt", letters in any case
};

class MessageDescription {
public:
    // A description may list at most this many recipients and as many documents.
    static constexpr qsizetype kMaxEntries = 1000;

    struct Reading;

    // Why an XML file that is no message description is not mailed as one.
    static constexpr const char* kNotAMessage =
        "Pas une description de message, en attente d'une description qui le liste";

    // Whether the text is a message description's: it names a recipient or a document. Any
    // other XML file (a clinical document, whatever its root) is a document waiting for the
    // description that lists it.
    static bool isMessage(const QByteArray& bytes);
    // Reads a description whose documents lie in emissionFolder.
    static Reading read(const QByteArray& bytes, const QString& emissionFolder);
    // The same from the description file itself, named by its bytes whatever their character
    // set; a file that cannot be read, or whose text is no message description's (isMessage),
    // is refused.
    static Reading readFile(const QByteArray& path, const QString& emissionFolder);
    // The file names (IDDOCUMENT + "." + EXTENSION) of the documents a description lists, the
    // bytes as written, whether or not they are there or could be sent.
    static QList<QByteArray> documentNames(const QByteArray& bytes);
    struct DocumentList;
    // The same, with what the text tells of the list's end.
    static DocumentList documentList(const QByteArray& bytes);

    QString idMessage;
    QString dateEvenement;     // YYYYMMDD, anything after the eighth character ignored
    QByteArray idEmetteur;     // IDNEVORAEMETTEUR, as written
    QString idEmetteurText;    // the same as the whole description's text reads it
    QByteArray idTypeMessage;  // read and not used
    QString titre;             // line breaks made blanks
    QList<NevoraRecipient> recipients;
    std::optional<NevoraPatient> patient;  // absent: the mail has no pre-header
    QList<NevoraDocument> documents;
};

struct MessageDescription::DocumentList {
    enum class Block {
        Whole,   // the document block opens and closes: the list is final
        Absent,  // no document block: none listed, or the text stops before the block
        Cut,     // the block opens and does not close: the text stops inside it
    };
    Block block = Block::Absent;
    // The names of the block's whole document elements, in order.
    QList<QByteArray> names;
};

struct MessageDescription::Reading {
    std::optional<MessageDescription> description;
    // Why the description was refused, for the log ("" when it was read).
    QByteArray refusal;
    // Whether a later attempt may read it (a document or the file itself not there or not
    // readable yet); a refusal that only a new description can mend is not retryable.
    bool retryable = false;
};
