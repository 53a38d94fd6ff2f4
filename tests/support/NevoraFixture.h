// Nevora message descriptions and their documents for the tests of both directions: a
// description as values, its XML, the files it lists dropped into an emission folder, a routes
// file for the test mail servers' accounts, and one full sample with every kind of recipient and
// document. Header-only, Qt only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <optional>

namespace NevoraFixture {

struct Recipient {
    QByteArray id;
    QByteArray type = "D";  // "A" is never mailed
};

struct Patient {
    QByteArray id = "PAT-77";
    QByteArray nom = "Lef\xc3\xa8vre";  // UTF-8, as the network writes it
    QByteArray prenom = "Zo\xc3\xa9";
    QByteArray adresse1 = "12 rue des Lilas";
    QByteArray adresse2 = "B\xc3\xa2t. B";
    QByteArray codePostal = "750";
    QByteArray ville = "Paris";
    QByteArray dateNais = "19800102";
};

struct Document {
    QByteArray id;
    QByteArray extension;
    QByteArray originalName;
    QByteArray content;
    QByteArray typeDoc = "1";
    QString fileName() const { return QString::fromUtf8(id + '.' + extension); }
};

struct Description {
    QByteArray idMessage = "M-0001";
    QByteArray dateEvenement = "20240315101500";
    QByteArray emitter = "E-LABO";
    QByteArray idTypeMessage = "7";
    QByteArray titre;
    QList<Recipient> recipients;
    std::optional<Patient> patient;
    QList<Document> documents;

    QByteArray xml() const;
};

inline QByteArray element(const QByteArray& tag, const QByteArray& value) {
    return '<' + tag + '>' + value + "</" + tag + '>';
}

inline QByteArray Description::xml() const {
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MSGNEVORA>\n";
    x += element("IDMESSAGE", idMessage) + '\n' + element("DATEEVENEMENT", dateEvenement) + '\n' +
         element("IDNEVORAEMETTEUR", emitter) + '\n' + element("IDTYPEMESSAGE", idTypeMessage) +
         '\n' + element("TITRE", titre) + '\n';
    x += "<MSGDESTINATAIRES>\n";
    for (const Recipient& r : recipients)
        x += "  <MSGDESTINATAIRE>" + element("IDNEVORADESTINATAIRE", r.id) +
             element("TYPEDESTINATAIRE", r.type) + "</MSGDESTINATAIRE>\n";
    x += "</MSGDESTINATAIRES>\n";
    if (patient) {
        const Patient& p = *patient;
        x += "<PATIENT>" + element("IDPATIENTNEVORA", p.id) + element("NOM", p.nom) +
             element("PRENOM", p.prenom) + element("ADRESSE1", p.adresse1) +
             element("ADRESSE2", p.adresse2) + element("CODEPOSTAL", p.codePostal) +
             element("VILLE", p.ville) + element("DATENAIS", p.dateNais) + "</PATIENT>\n";
    }
    x += "<MSGDOCUMENTS>\n";
    for (const Document& d : documents)
        x += "  <MSGDOCUMENT>" + element("IDDOCUMENT", d.id) + element("EXTENSION", d.extension) +
             element("NOMORIGINAL", d.originalName) + element("TYPEDOC", d.typeDoc) +
             "</MSGDOCUMENT>\n";
    return x + "</MSGDOCUMENTS>\n</MSGNEVORA>\n";
}

// Writes a file whose modification time is ageSeconds before now; its path, or "" on failure.
inline QString writeAged(const QString& path, const QByteArray& content, const QDateTime& now,
                         int ageSeconds) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(content) != content.size() || !out.flush())
        return {};
    // After the flush: nothing written later moves the time again.
    out.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

// The listed documents, then the description named name, into folder; the description's path.
inline QString drop(const QString& folder, const QString& name, const Description& description,
                    const QDateTime& now, int ageSeconds = 400) {
    for (const Document& d : description.documents)
        writeAged(QDir(folder).filePath(d.fileName()), d.content, now, ageSeconds);
    return writeAged(QDir(folder).filePath(name), description.xml(), now, ageSeconds);
}

// Identifiers of the sample's participants, routed to the test mail servers' accounts.
inline constexpr const char* kEmitter = "E-LABO";      // out, mailbox "labo"
inline constexpr const char* kAlice = "D-ALICE";       // out, mailbox "alice"
inline constexpr const char* kBob = "D-BOB";           // out, mailbox "bob"
inline constexpr const char* kCarolIn = "D-CAROL";     // in: never mailed
inline constexpr const char* kRefused = "D-REFUSED";   // out, mailbox "refused"
inline constexpr const char* kUnrouted = "D-NOWHERE";  // no route: the postmaster
inline constexpr const char* kInEmitter = "E-CENTRE";  // in, mailbox "centre"

// The routes file, with CR LF line ends and a comment field after one direction.
inline QByteArray routes() {
    return QByteArray(kEmitter) + "\tlabo\tout\r\n" + kAlice + "\talice\tout\tcabinet A\r\n" +
           kBob + "\tbob\tout\r\n" + kCarolIn + "\tcarol\tin\r\n" + kRefused +
           "\trefused\tout\r\n" + kInEmitter + "\tcentre\tin\r\n" + "incomplete\tline\r\n";
}

// A text document of the given size, Windows text with CR LF line ends and accents.
inline QByteArray windowsText(qsizetype size) {
    QByteArray text;
    const QByteArray line = "R\xe9sultat: \xe9lev\xe9 \xe0 revoir\r\n";
    while (text.size() < size) text += line;
    text.truncate(size);
    return text;
}

// Bytes of every value, with NUL bytes and CR LF pairs among them.
inline QByteArray binary(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// Every kind of recipient (routed, unrouted, "in", type "A"), a patient block, a small text
// document inlined, a text document at the 20,000-byte threshold and a binary document, both
// packed.
inline Description sample() {
    Description d;
    d.titre = "R\xc3\xa9sultats d'analyse";
    d.recipients = {{kAlice}, {kUnrouted}, {kCarolIn}, {kBob, "A"}};
    d.patient = Patient{};
    d.documents = {
        {"DOC-SMALL", "txt", "compte rendu.txt", "Bilan: normal\r\nGlyc\xe9mie 1,02 g/l\r\n"},
        {"DOC-BIG", "txt", "bilan complet.txt", windowsText(20000)},
        {"DOC-IMG", "jpg", "radio.jpg", binary(70000)},
    };
    return d;
}

// The clear text of the sample's mail, as the library encrypts it and gives it back decrypted
// (Windows-1252, LF line ends): the pre-header, the small document inlined, the two packed ones
// listed, the end markers.
inline QByteArray sampleClearText() {
    return "PAT-77\nLef\xe8vre\nZo\xe9\n12 rue des Lilas\nB\xe2t. B\n  750 Paris\n02/01/1980\n\n"
           "M-0001\n15/03/2024\n.          labo\n.          alice,postmaster\n"
           "\n------ Extraction Fichier 'compte rendu.txt' ------\n"
           "Bilan: normal\nGlyc\xe9mie 1,02 g/l\n\n"
           "Fichier Joint : bilan complet.txt (DOC-BIG.txt.mvz)\n"
           "Fichier Joint : radio.jpg (DOC-IMG.jpg.mvz)\n"
           "\n****FIN****\n****FINFICHIER****\n";
}

// The Reply-To parameter of the sample's mail (its emitter has an "out" route to "labo").
inline QByteArray sampleReplyTo(const QByteArray& networkDomain) {
    return "labo.nevora@" + networkDomain;
}

}  // namespace NevoraFixture
