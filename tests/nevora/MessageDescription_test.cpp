/*
 * Checks how the text of a message description turns into recipients, patient and documents, and
 * when it is refused instead. A reading holds either a description or a refusal text, with a flag
 * telling whether a later try may succeed. Most tests hand the text straight to read() with a
 * temporary folder; readFile() loads it from disk first and also turns away a text that
 * isMessage() does not accept. The documents a text lists must already lie in the folder, so the
 * tests write them before reading.
 */
#include "nevora/MessageDescription.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

// The values go in without any escaping, so a test can pass raw bytes such as \xe9 or \x01 and
// have them reach the reader unchanged.
QByteArray documentBlock(const QByteArray& id, const QByteArray& extension,
                         const QByteArray& original = "doc") {
    return "<MSGDOCUMENT><IDDOCUMENT>" + id + "</IDDOCUMENT><EXTENSION>" + extension +
           "</EXTENSION><NOMORIGINAL>" + original + "</NOMORIGINAL><TYPEDOC>1</TYPEDOC>" +
           "</MSGDOCUMENT>";
}

// Identifiers run from D1 to D followed by count, so the last one shows whether the list was read
// to its end.
QByteArray recipients(int count) {
    QByteArray xml = "<MSGDESTINATAIRES>";
    for (int i = 1; i <= count; ++i)
        xml += "<MSGDESTINATAIRE><IDNEVORADESTINATAIRE>D" + QByteArray::number(i) +
               "</IDNEVORADESTINATAIRE><TYPEDESTINATAIRE>D</TYPEDESTINATAIRE></MSGDESTINATAIRE>";
    return xml + "</MSGDESTINATAIRES>";
}

TEST(MessageDescription, ReadsEveryElementOfAFullDescription) {
    Folder root;
    root.write("R1.txt", "text");
    root.write("P1.pdf", "%PDF");
    // The text mixes the forms the reader must take: an empty recipient element, one in lower
    // case, a self-closing address line, and NOMNAISSANCE placed ahead of NOM so that a match on
    // the beginning of a name would pick Durand.
    const QByteArray xml =
        "<?xml version=\"1.0\"?><MSGNEVORA><IDMESSAGE>M42</IDMESSAGE>"
        "<DATEEVENEMENT>20240315101500</DATEEVENEMENT><IDNEVORAEMETTEUR>E1</IDNEVORAEMETTEUR>"
        "<IDTYPEMESSAGE>7</IDTYPEMESSAGE><TITRE>Bilan\r\nsanguin</TITRE>"
        "<MSGDESTINATAIRES><MSGDESTINATAIRE><IDNEVORADESTINATAIRE>D1</IDNEVORADESTINATAIRE>"
        "<TYPEDESTINATAIRE>A</TYPEDESTINATAIRE></MSGDESTINATAIRE><MSGDESTINATAIRE/>"
        "<msgdestinataire><IDNEVORADESTINATAIRE>D3</IDNEVORADESTINATAIRE>"
        "<TYPEDESTINATAIRE>a</TYPEDESTINATAIRE></msgdestinataire></MSGDESTINATAIRES>"
        "<PATIENT><IDPATIENTNEVORA>P9</IDPATIENTNEVORA><NOMNAISSANCE>Durand</NOMNAISSANCE>"
        "<NOM>Martin</NOM><PRENOM>Zo\xc3\xa9</PRENOM><ADRESSE1>1 rue</ADRESSE1><ADRESSE2/>"
        "<CODEPOSTAL>750</CODEPOSTAL><VILLE>Paris</VILLE><DATENAIS>19800102</DATENAIS></PATIENT>"
        "<MSGDOCUMENTS>" +
        documentBlock("R1", "txt", "compte rendu") + documentBlock("P1", "pdf") +
        "</MSGDOCUMENTS></MSGNEVORA>";
    const MessageDescription::Reading r = MessageDescription::read(xml, root.path());
    ASSERT_TRUE(r.description) << r.refusal.constData();
    const MessageDescription& d = *r.description;
    EXPECT_EQ(d.idMessage, "M42");
    EXPECT_EQ(d.dateEvenement, "20240315101500");
    EXPECT_EQ(d.idEmetteur, "E1");
    EXPECT_EQ(d.idTypeMessage, "7");
    // CR and LF each become one space, hence the two spaces. A title with no line break left in it
    // fits on a single header line.
    EXPECT_EQ(d.titre, "Bilan  sanguin");
    ASSERT_EQ(d.recipients.size(), 3);
    EXPECT_FALSE(d.recipients[0].mailed());
    // An empty element is a recipient of a type other than "A", with an empty identifier.
    EXPECT_TRUE(d.recipients[1].mailed());
    EXPECT_EQ(d.recipients[1].id, "");
    // Neither the lower-case element name nor the lower-case type makes a difference: this
    // recipient counts as type A.
    EXPECT_FALSE(d.recipients[2].mailed());
    ASSERT_TRUE(d.patient);
    EXPECT_EQ(d.patient->id, "P9");
    // A longer element whose name begins with NOM no longer stands in for the family name.
    EXPECT_EQ(d.patient->nom, "Martin");
    EXPECT_EQ(d.patient->prenom, QString::fromUtf8("Zo\xc3\xa9"));
    EXPECT_EQ(d.patient->adresse2, "");
    EXPECT_EQ(d.patient->codePostal, "750");
    EXPECT_EQ(d.patient->dateNais, "19800102");
    ASSERT_EQ(d.documents.size(), 2);
    EXPECT_EQ(d.documents[0].fileName(), "R1.txt");
    EXPECT_EQ(d.documents[0].originalName, "compte rendu");
    EXPECT_TRUE(d.documents[0].isText());
    EXPECT_EQ(d.documents[0].path, root.nativeFile("R1.txt"));
    // The suffix is added to the full file name, so the document's own extension stays in it.
    EXPECT_EQ(d.documents[1].containerName(), "P1.pdf.mvz");
    EXPECT_FALSE(d.documents[1].isText());
}

TEST(MessageDescription, ReadsValuesAsUtf8OrElseWindows1252) {
    Folder root;
    // Both optionals are dereferenced unchecked, so this helper is only for texts that are sure to
    // read and to hold a patient.
    const auto nom = [&](const QByteArray& value) {
        return MessageDescription::read("<PATIENT><NOM>" + value + "</NOM></PATIENT>", root.path())
            .description->patient->nom;
    };
    EXPECT_EQ(nom("L\xc3\xa9on"), QString::fromUtf8("L\xc3\xa9on"));
    // \xe9 followed by a space is not valid UTF-8, so the value is read as Windows-1252, where
    // \x80 is the euro sign.
    EXPECT_EQ(nom("L\xe9on \x80"), QString::fromUtf8("L\xc3\xa9on \xe2\x82\xac"));
}

TEST(MessageDescription, AnEmptyDescriptionStillReads) {
    Folder root;
    // read() accepts a text with no block at all. The demand for a recipient or a document belongs
    // to readFile(), as the last test shows.
    const MessageDescription::Reading r = MessageDescription::read("", root.path());
    ASSERT_TRUE(r.description);
    EXPECT_FALSE(r.description->patient);
    EXPECT_TRUE(r.description->recipients.isEmpty());
    EXPECT_TRUE(r.description->documents.isEmpty());
    // A self-closing block is present and empty: the mail gets its pre-header.
    EXPECT_TRUE(MessageDescription::read("<PATIENT/>", root.path()).description->patient);
}

TEST(MessageDescription, TitleIsTheFirstOneAnywhereInTheText) {
    Folder root;
    root.write("R1.txt", "text");
    const QByteArray xml =
        "<MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT><EXTENSION>txt</EXTENSION>"
        "<TITRE>du document</TITRE></MSGDOCUMENT></MSGDOCUMENTS><TITRE>du message</TITRE>";
    // The search takes no account of nesting: the title inside the document block comes first in
    // the text, so it wins over the message's own.
    EXPECT_EQ(MessageDescription::read(xml, root.path()).description->titre, "du document");
}

TEST(MessageDescription, EveryRecipientUpToAThousandIsRead) {
    Folder root;
    const MessageDescription::Reading r = MessageDescription::read(recipients(101), root.path());
    ASSERT_TRUE(r.description);
    EXPECT_EQ(r.description->recipients.size(), 101);
    EXPECT_EQ(r.description->recipients.last().id, "D101");
    // 1000 is the last count accepted; the next test takes one more.
    EXPECT_EQ(
        MessageDescription::read(recipients(1000), root.path()).description->recipients.size(),
        1000);
}

TEST(MessageDescription, OverAThousandEntriesIsRefused) {
    Folder root;
    const MessageDescription::Reading many =
        MessageDescription::read(recipients(1001), root.path());
    EXPECT_FALSE(many.description);
    EXPECT_EQ(many.refusal, "Plus de 1000 destinataires");
    QByteArray documents = "<MSGDOCUMENTS>";
    // No X.txt exists in the folder, yet the refusal expected below is about the number. The count
    // must therefore be checked before the files are looked up.
    for (int i = 0; i < 1001; ++i) documents += documentBlock("X", "txt");
    const MessageDescription::Reading docs =
        MessageDescription::read(documents + "</MSGDOCUMENTS>", root.path());
    EXPECT_FALSE(docs.description);
    EXPECT_EQ(docs.refusal, "Plus de 1000 documents");
}

struct DocumentCase {
    const char* name;
    QByteArray id;
    QByteArray extension;
    QByteArray refusal;
};

class DocumentRefusals : public ::testing::TestWithParam<DocumentCase> {};

// ok.txt is listed first and would be accepted alone, so each case shows that one bad document is
// enough to lose the whole description, not just that document.
TEST_P(DocumentRefusals, RefuseTheWholeDescription) {
    const DocumentCase& c = GetParam();
    Folder root;
    root.write("R1.txt", "text");
    root.write("ok.txt", "text");
    // The lock that keeps the emission folder to one gateway lies there while a batch runs.
    root.write(".ZoreviMV-Emission.lock", "Zorevi Morvella\n");
    // A folder under the very name the case lists, so a mere check that the name exists would let
    // it through.
    QDir(root.path()).mkdir("dir.txt");
    // The link's target exists, so it is refused for being a link and not for leading nowhere.
    QFile::link(root.file("R1.txt"), root.file("link.txt"));
    const QByteArray xml = "<MSGDOCUMENTS>" + documentBlock("ok", "txt") +
                           documentBlock(c.id, c.extension) + "</MSGDOCUMENTS>";
    const MessageDescription::Reading r = MessageDescription::read(xml, root.path());
    EXPECT_FALSE(r.description) << c.name;
    // Only the beginning is compared, because some refusals go on with a tab and the name of the
    // document.
    EXPECT_TRUE(r.refusal.startsWith(c.refusal)) << c.name << ": " << r.refusal.constData();
}

// The name is checked once identifier and extension are joined by a dot: 252 letters and .txt make
// 256 bytes, one more than the 255 that common Linux file systems allow, and .ZoreviMV-Emission
// with lock gives the lock's name. The byte \x81 is neither valid UTF-8 there nor assigned in
// Windows-1252, so the name has no reading and the refusal shows the byte as %81.
INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentRefusals,
    ::testing::Values(DocumentCase{"missing file", "R2", "txt", "Document introuvable"},
                      DocumentCase{"empty identifier", "", "txt", "Nom de document refusé"},
                      DocumentCase{"empty extension", "R1", "", "Nom de document refusé"},
                      DocumentCase{"slash in identifier", "../R1", "txt", "Nom de document refusé"},
                      DocumentCase{"slash in extension", "R1", "txt/x", "Nom de document refusé"},
                      DocumentCase{"dot dot", "..", "txt", "Nom de document refusé"},
                      DocumentCase{"control character", "R\x01", "txt", "Nom de document refusé"},
                      DocumentCase{"name too long", QByteArray(252, 'a'), "txt",
                                   "Nom de document refusé"},
                      DocumentCase{"name in no character set", "z\x81", "txt",
                                   "Nom de fichier illisible\tz%81.txt"},
                      DocumentCase{"a folder", "dir", "txt", "Document introuvable"},
                      DocumentCase{"the emission folder's lock", ".ZoreviMV-Emission", "lock",
                                   "Nom de document refusé"},
                      DocumentCase{"a symbolic link", "link", "txt", "Document introuvable"}),
    nevora_test::caseName<::testing::TestParamInfo<DocumentCase>>);

// A document is the file whose name has the bytes the description gives, whatever their
// character set; it is shown under that name's reading.
TEST(MessageDescription, FindsADocumentByTheBytesOfItsName) {
    Folder root;
    // Written under raw bytes: \xe9 is the Windows-1252 form of the letter and is not valid UTF-8
    // here.
    const QByteArray path = root.writeNative("r\xe9sultat.pdf", "%PDF");
    const MessageDescription::Reading r = MessageDescription::read(
        "<MSGDOCUMENTS>" + documentBlock("r\xe9sultat", "pdf") + "</MSGDOCUMENTS>", root.path());
    ASSERT_TRUE(r.description) << r.refusal.constData();
    ASSERT_EQ(r.description->documents.size(), 1);
    const NevoraDocument& d = r.description->documents[0];
    // path and fileName() keep the bytes found on disk, which opening the file depends on, while
    // displayName() and containerName() give decoded text. Using a decoded name to open the file
    // would look for another one.
    EXPECT_EQ(d.path, path);
    EXPECT_EQ(d.fileName(), "r\xe9sultat.pdf");
    EXPECT_EQ(d.displayName(), QString::fromUtf8("r\xc3\xa9sultat.pdf"));
    EXPECT_EQ(d.containerName(), QString::fromUtf8("r\xc3\xa9sultat.pdf.mvz"));
    // The same name in UTF-8 is another file, not there.
    EXPECT_EQ(MessageDescription::read(
                  "<MSGDOCUMENTS>" + documentBlock("r\xc3\xa9sultat", "pdf") + "</MSGDOCUMENTS>",
                  root.path())
                  .refusal,
              "Document introuvable\tr\xc3\xa9sultat.pdf");
    // documentNames() is given no folder: it lists the names from the text alone, as bytes,
    // whether or not the files exist.
    EXPECT_EQ(MessageDescription::documentNames(
                  "<MSGDOCUMENTS>" + documentBlock("r\xe9sultat", "pdf") + "</MSGDOCUMENTS>"),
              QList<QByteArray>{"r\xe9sultat.pdf"});
}

// A text that stops inside the recipients, patient or documents block would go to the
// postmaster, without its pre-header or without its documents: it is refused until it is whole.
TEST(MessageDescription, ATextCutOffInsideABlockIsRefusedUntilWhole) {
    Folder root;
    root.write("R1.txt", "text");
    const QByteArray whole = "<MSGNEVORA>" + recipients(1) +
                             "<PATIENT><NOM>Martin</NOM></PATIENT><MSGDOCUMENTS>" +
                             documentBlock("R1", "txt") + "</MSGDOCUMENTS></MSGNEVORA>";
    // Each mark is where the text stops, the mark itself left out. The cuts fall both in the
    // middle of an entry and just before a block's closing tag, where every entry is complete and
    // only the missing tag shows that more could follow.
    for (const char* at : {"<TYPEDESTINATAIRE>", "</MSGDESTINATAIRES>", "<NOM>", "</PATIENT",
                           "<IDDOCUMENT>", "</MSGDOCUMENTS>"}) {
        SCOPED_TRACE(at);
        const MessageDescription::Reading r =
            MessageDescription::read(whole.left(whole.indexOf(at)), root.path());
        EXPECT_FALSE(r.description);
        EXPECT_EQ(r.refusal, "Description incompl\xc3\xa8te");
        // A file still being written looks just like this, so the refusal is not final.
        EXPECT_TRUE(r.retryable);
    }
    // All three blocks are closed here and only the root's end tag is missing, which does not stop
    // the reading.
    EXPECT_TRUE(MessageDescription::read(whole.left(whole.indexOf("</MSGNEVORA>")), root.path())
                    .description);
}

TEST(MessageDescription, AnUnreadableFileIsRefused) {
    Folder root;
    const MessageDescription::Reading r =
        MessageDescription::readFile(root.nativeFile("absent.xml"), root.path());
    EXPECT_FALSE(r.description);
    EXPECT_EQ(r.refusal, "Description illisible");
    // The empty recipient is needed: with an IDMESSAGE alone, readFile() would refuse the text as
    // no message.
    root.write("d.xml",
               "<MSGNEVORA><IDMESSAGE>7</IDMESSAGE><MSGDESTINATAIRES><MSGDESTINATAIRE/>"
               "</MSGDESTINATAIRES></MSGNEVORA>");
    EXPECT_EQ(
        MessageDescription::readFile(root.nativeFile("d.xml"), root.path()).description->idMessage,
        "7");
}

// Only a message description's text is mailed as one: a clinical document, or any text that
// names no recipient and no document, waits for the description that lists it.
TEST(MessageDescription, AnXmlFileThatIsNoMessageDescriptionIsNotReadAsOne) {
    struct Case {
        const char* name;
        QByteArray xml;
        bool message;
    };
    // The root's name does not decide: MESSAGE with a recipient passes, while MSGNEVORA holding
    // only an identifier does not. Letter case, a leading comment and a missing root do not matter
    // either.
    const Case cases[] = {
        {"a clinical document",
         "<?xml version=\"1.0\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>CR"
         "</title></ClinicalDocument>\n",
         false},
        {"another root naming a recipient",
         "<MESSAGE><MSGDESTINATAIRES><MSGDESTINATAIRE><IDNEVORADESTINATAIRE>D-ALICE"
         "</IDNEVORADESTINATAIRE></MSGDESTINATAIRE></MSGDESTINATAIRES></MESSAGE>",
         true},
        {"the root naming neither", "<MSGNEVORA><IDMESSAGE>7</IDMESSAGE></MSGNEVORA>", false},
        {"an empty file", "", false},
        {"a recipient",
         "<!-- x --><msgnevora><MSGDESTINATAIRES><MSGDESTINATAIRE>"
         "</MSGDESTINATAIRE></MSGDESTINATAIRES></msgnevora>",
         true},
        {"a document, no root",
         "<MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT>"
         "</MSGDOCUMENT></MSGDOCUMENTS>",
         true},
    };
    Folder root;
    root.write("R1", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageDescription::isMessage(c.xml), c.message);
        root.write("d.xml", c.xml);
        const MessageDescription::Reading r =
            MessageDescription::readFile(root.nativeFile("d.xml"), root.path());
        // For a message only isMessage() is checked; what readFile() makes of it is left to the
        // other tests.
        if (c.message) continue;
        EXPECT_FALSE(r.description);
        // Even a clinical document is refused only for now, since the same path may later hold a
        // description.
        EXPECT_TRUE(r.retryable);
        EXPECT_EQ(r.refusal, MessageDescription::kNotAMessage);
    }
}

}  // namespace
