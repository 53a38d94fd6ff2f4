/*
 * Checks how a message description becomes a mail: its XML is read, a draft is built with clear
 * text and packed containers, the text is encrypted, and the whole is composed for sending. The
 * fixture owns two temporary folders, one for the documents and one for the containers, and a
 * recording cipher that each builder it makes writes to. Tests put documents in the first folder,
 * call the draft helper, then compare the draft, the recorded cipher calls and the refusal left
 * behind. Because the cipher outlives a single draft, tests that draft several times clear its
 * record before counting calls again.
 */
#include "nevora/NevoraMailBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <tuple>

#include "app/WholeFile.h"
#include "support/LibraryTextOf.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

const NevoraDomains kDomains{"net.example", "reg.example", "postmaster@out.example"};
const RoutesFile kRoutes =
    RoutesFile::parse("E1\tlabo\tout\nD1\tcab1\tout\nD2\tcab2\tout\nDIN\tcabin\tin\n");

// Stands in for the library: a container holds "MVZ:" and its source; the armour is the text
// in brackets. Keys listed in refused fail.
class RecordingCipher : public NevoraCipher {
public:
    struct Pack {
        QByteArray source, container, key, keyFolder, recipients;
    };
    struct Encrypt {
        QByteArray text, key, recipients, param;
    };
    // The call is recorded before anything can fail, so a refused attempt still counts in packs.
    // Tests rely on this to tell a refusal by the library from one decided before it was called.
    int32_t pack(const QByteArray& source, const QByteArray& container, const QByteArray& key,
                 const QByteArray& keyFolder, const QByteArray& recipients) override {
        packs << Pack{source, container, key, keyFolder, recipients};
        // Runs before the refusal code is returned, so a test can change the disk in the middle of
        // a pack and have the caller find the new state when it handles the code.
        if (whilePacking) whilePacking(source);
        if (packRefused != 0) return packRefused;
        const std::optional<QByteArray> in = WholeFile::read(source);
        QFile out(QFile::decodeName(container));
        // Covers both a source that can't be read and a container that can't be created. Nothing
        // is written in either case.
        if (!in || !out.open(QIODevice::WriteOnly)) return -23;
        out.write("MVZ:" + *in);
        return 0;
    }
    // The key folder is left unnamed because it isn't recorded. As with pack, the attempt is
    // recorded first, so a refused key followed by the default key leaves two entries.
    int32_t encrypt(const QByteArray& text, QByteArray& encrypted, const QByteArray& key,
                    const QByteArray&, const QByteArray& recipients,
                    const QByteArray& param) override {
        encrypts << Encrypt{text, key, recipients, param};
        if (refused.contains(key)) {
            encrypted.clear();
            return -5;
        }
        // The result names the key that was used, which lets a test see from the armour alone
        // whether the fallback took place.
        encrypted = "[" + key + "]";
        return 0;
    }
    QList<Pack> packs;
    QList<Encrypt> encrypts;
    QList<QByteArray> refused;
    // Zero lets packing go ahead; any other value is returned as it is for each pack until a test
    // sets it back.
    int32_t packRefused = 0;
    std::function<void(const QByteArray& source)> whilePacking;
};

class NevoraMailBuilderTest : public ::testing::Test {
protected:
    // containers_ is created inside temp_, so temp_ has to be declared before it: members are
    // built in declaration order, whatever the order written here.
    NevoraMailBuilderTest() : containers_(*ContainerFolder::create(temp_.path())) {}

    // Gives a new builder on each call, while the cipher is the fixture's own. The accents
    // argument selects the text form in which inlined documents are read.
    NevoraMailBuilder builder(int accents = 2) {
        return NevoraMailBuilder(cipher_, {"gw@site.example", "DEFKEY", "/keys", accents, kDomains},
                                 nevora_test::libraryText);
    }

    // Reads and drafts in one go, so documents must be on disk before the call. The path of d.xml
    // is passed whether or not the file exists; it only has to be there when the description lists
    // itself as a document.
    std::optional<NevoraMailDraft> draft(const QByteArray& xml, int accents = 2) {
        const MessageDescription::Reading r = MessageDescription::read(xml, root_.path());
        EXPECT_TRUE(r.description) << r.refusal.constData();
        // EXPECT_TRUE records a failure but doesn't stop the function, so this return is what
        // keeps the missing description from being dereferenced below.
        if (!r.description) return std::nullopt;
        // Clears what an earlier draft left, so that a test drafting several times sees only the
        // refusal of the latest one.
        refusal_ = {};
        return builder(accents).draft(*r.description, QFile::encodeName(root_.file("d.xml")),
                                      kRoutes, containers_, refusal_);
    }

    static QByteArray document(const QByteArray& id, const QByteArray& ext,
                               const QByteArray& original) {
        return "<MSGDOCUMENT><IDDOCUMENT>" + id + "</IDDOCUMENT><EXTENSION>" + ext +
               "</EXTENSION><NOMORIGINAL>" + original + "</NOMORIGINAL></MSGDOCUMENT>";
    }

    static QByteArray recipients(const QByteArray& blocks) {
        return "<MSGDESTINATAIRES>" + blocks + "</MSGDESTINATAIRES>";
    }

    // The default type is the one that makes an addressee. Type A, used in SubjectAndRecipients,
    // is not written to.
    static QByteArray recipient(const QByteArray& id, const QByteArray& type = "D") {
        return "<MSGDESTINATAIRE><IDNEVORADESTINATAIRE>" + id +
               "</IDNEVORADESTINATAIRE><TYPEDESTINATAIRE>" + type +
               "</TYPEDESTINATAIRE></MSGDESTINATAIRE>";
    }

    Folder root_;
    Folder temp_;
    ContainerFolder containers_;
    RecordingCipher cipher_;
    NevoraMailBuilder::Refusal refusal_;
};

// Closes the clear text. It begins with its own newline, which is why a blank line separates it
// from the last extract or attachment line.
const QByteArray kEnd = "\n****FIN****\n****FINFICHIER****\n";

// The text document is listed second, yet its extract comes before the attachment line of the PDF:
// extracts form one block and attached files another, whatever the order of the description.
TEST_F(NevoraMailBuilderTest, ClearTextHasPreHeaderExtractsThenAttachmentList) {
    root_.write("P1.pdf", "%PDF-1.4");
    root_.write("R1.txt", "ligne 1\r\nligne 2");
    const std::optional<NevoraMailDraft> d = draft(
        "<IDMESSAGE>M42</IDMESSAGE><DATEEVENEMENT>20240315</DATEEVENEMENT>"
        "<IDNEVORAEMETTEUR>E1</IDNEVORAEMETTEUR>" +
        recipients(recipient("D1") + recipient("D2")) +
        "<PATIENT><IDPATIENTNEVORA>P9</IDPATIENTNEVORA><NOM>Martin</NOM><CODEPOSTAL>75001"
        "</CODEPOSTAL><VILLE>Paris</VILLE><DATENAIS>19800102</DATENAIS></PATIENT><MSGDOCUMENTS>" +
        document("P1", "pdf", "scan.pdf") + document("R1", "txt", "compte rendu") +
        "</MSGDOCUMENTS>");
    ASSERT_TRUE(d) << refusal_.why.constData();
    // The pre-header keeps one line per field, so the fields left out of the patient still give
    // empty lines. Dates are turned round, 19800102 into 02/01/1980 and 20240315 into 15/03/2024,
    // and the CRLF in R1.txt becomes a single newline.
    EXPECT_EQ(d->clearText,
              "P9\nMartin\n\n\n\n75001 Paris\n02/01/1980\n\nM42\n15/03/2024\n"
              ".          labo\n.          cab1,cab2\n"
              "\n------ Extraction Fichier 'compte rendu' ------\nligne 1\nligne 2\n"
              "Fichier Joint : scan.pdf (P1.pdf.mvz)\n" +
                  kEnd);
    // Only the PDF reaches the cipher; the inlined text needs no container. Yet both documents are
    // in the record checked below.
    ASSERT_EQ(cipher_.packs.size(), 1);
    EXPECT_EQ(cipher_.packs[0].source, QFile::encodeName(root_.file("P1.pdf")));
    EXPECT_EQ(cipher_.packs[0].key, "DEFKEY");
    EXPECT_EQ(cipher_.packs[0].keyFolder, "/keys");
    EXPECT_EQ(cipher_.packs[0].recipients, "cab1,cab2");
    // Containers live in the step's folder; the emission root is left as it was.
    EXPECT_EQ(d->containers, QStringList{containers_.pathFor("P1.pdf.mvz")});
    EXPECT_EQ(root_.entries(), (QStringList{"P1.pdf", "R1.txt"}));
    EXPECT_EQ(d->record.description, QFile::encodeName(root_.file("d.xml")));
    EXPECT_EQ(d->record.documents,
              (QList<QByteArray>{root_.nativeFile("P1.pdf"), root_.nativeFile("R1.txt")}));
    // The description has no title, so the subject is made from the message identifier.
    EXPECT_EQ(d->subject, "Message Nevora M42");
}

// A document is inlined when its extension is txt in either case and it holds fewer than 20000
// bytes. So 19999 bytes go inline and 20000 are packed, while a 10-byte hpr file is packed in
// spite of its size.
TEST_F(NevoraMailBuilderTest, OnlySmallTextDocumentsGoInline) {
    struct Case {
        QByteArray id;
        QByteArray ext;
        qsizetype size;
        bool inlined;
    };
    const QList<Case> cases = {{"a", "txt", 19999, true},
                               {"b", "txt", 20000, false},
                               {"c", "TXT", 10, true},
                               {"d", "hpr", 10, false}};
    for (const Case& c : cases) {
        root_.write(QString::fromLatin1(c.id + '.' + c.ext), QByteArray(c.size, 'x'));
        cipher_.packs.clear();
        const std::optional<NevoraMailDraft> d =
            draft("<MSGDOCUMENTS>" + document(c.id, c.ext, "n") + "</MSGDOCUMENTS>");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->clearText.contains("Extraction Fichier"), c.inlined) << c.id.constData();
        EXPECT_EQ(cipher_.packs.size(), c.inlined ? 0 : 1) << c.id.constData();
        // Inlined or packed, the document is recorded, so the record doesn't depend on how it
        // travelled.
        EXPECT_EQ(d->record.documents.size(), 1);
    }
}

// With accents set to 1, byte 8E is read as Mac Roman é and a lone CR ends a line; with 2, byte E9
// is already é in Windows-1252 and lines end in CRLF. Both must give the same text: E9 and plain
// newlines.
TEST_F(NevoraMailBuilderTest, InlineTextFollowsTheDocumentsTextForm) {
    root_.write("mac.txt", "caf\x8e\rfin\r");
    root_.write("win.txt", "caf\xe9\r\nfin\r\n");
    const QByteArray xml = "<MSGDOCUMENTS>" + document("mac", "txt", "m") + "</MSGDOCUMENTS>";
    EXPECT_TRUE(draft(xml, 1)->clearText.contains("\ncaf\xe9\nfin\n\n"));
    const QByteArray win = "<MSGDOCUMENTS>" + document("win", "txt", "w") + "</MSGDOCUMENTS>";
    EXPECT_TRUE(draft(win, 2)->clearText.contains("\ncaf\xe9\nfin\n\n"));
}

TEST_F(NevoraMailBuilderTest, TextThatCannotTravelAsTextIsPackedWhole) {
    // The explicit length of 3 keeps the null byte and what follows it; without it QByteArray
    // would stop after the first letter.
    root_.write("nul.txt", QByteArray("a\0b", 3));
    const std::optional<NevoraMailDraft> d =
        draft("<MSGDOCUMENTS>" + document("nul", "txt", "n") + "</MSGDOCUMENTS>");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->clearText.contains("Extraction"));
    EXPECT_TRUE(d->clearText.contains("Fichier Joint : n (nul.txt.mvz)\n"));
    EXPECT_EQ(d->containers.size(), 1);
}

// Conversion is done value by value: the patient's name arrives in UTF-8 and the document's title
// in Windows-1252, within one description. The literals are split before a d because a hex escape
// takes in every hex digit that follows it.
TEST_F(NevoraMailBuilderTest, DescriptionTextReachesTheLibraryAsWindows1252) {
    root_.write("R1.txt", "x");
    const std::optional<NevoraMailDraft> d = draft(
        "<PATIENT><NOM>Lef\xc3\xa8vre \xc5\x81\xc3\xb3"
        "d\xc5\xba</NOM></PATIENT>"
        "<MSGDOCUMENTS>" +
        document("R1", "txt", "\xe9t\xe9") + "</MSGDOCUMENTS>");
    ASSERT_TRUE(d);
    // è and ó exist in Windows-1252; Ł and ź go in their Latin form.
    EXPECT_TRUE(
        d->clearText.contains("\nLef\xe8vre L\xf3"
                              "dz\n"));
    EXPECT_TRUE(d->clearText.contains("'\xe9t\xe9'"));
}

// Without a patient element there is no pre-header at all, not even its empty lines. An empty
// description is still accepted and gives just the closing marker.
TEST_F(NevoraMailBuilderTest, WithoutPatientTheTextStartsWithTheFirstExtract) {
    root_.write("R1.txt", "x");
    const std::optional<NevoraMailDraft> d =
        draft("<MSGDOCUMENTS>" + document("R1", "txt", "n") + "</MSGDOCUMENTS>");
    EXPECT_TRUE(d->clearText.startsWith("\n------ Extraction Fichier 'n' ------\nx\n"));
    EXPECT_EQ(draft("")->clearText, kEnd);
}

// Two fallbacks are kept apart. With no addressee of the right type and direction, the subject
// itself says so and replaces the title. With an addressee that has no route, the title stands and
// only the address falls back to the postmaster. An empty title counts as a missing one and gives
// way to the message identifier.
TEST_F(NevoraMailBuilderTest, SubjectAndRecipients) {
    struct Case {
        QByteArray xml;
        QString subject;
        QList<QByteArray> addresses;
    };
    const QList<Case> cases = {
        {"<TITRE>Bilan</TITRE><IDMESSAGE>M1</IDMESSAGE>" + recipients(recipient("D1")),
         "Bilan",
         {"cab1@reg.example"}},
        {"<TITRE></TITRE><IDMESSAGE>M1</IDMESSAGE>" + recipients(recipient("D1")),
         "Message Nevora M1",
         {"cab1@reg.example"}},
        {"<TITRE>Bilan</TITRE>" + recipients(recipient("D1", "A") + recipient("DIN")),
         "Message Nevora sans destinataire !",
         {"postmaster@out.example"}},
        {"<TITRE>Bilan</TITRE>", "Message Nevora sans destinataire !", {"postmaster@out.example"}},
        {"<TITRE>Bilan</TITRE>" + recipients(recipient("NOROUTE")),
         "Bilan",
         {"postmaster@out.example"}},
    };
    for (const Case& c : cases) {
        const std::optional<NevoraMailDraft> d = draft(c.xml);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->subject, c.subject) << c.xml.constData();
        EXPECT_EQ(d->recipients.addresses, c.addresses) << c.xml.constData();
    }
}

// The refusal text carries the library's code, its meaning and the document's name, separated by
// tabs. The two flags tell the caller what to do next: forGood means another attempt can't
// succeed, waitsForKey that a key has to turn up first.
TEST_F(NevoraMailBuilderTest, APackingRefusalRefusesTheDescription) {
    root_.write("P1.pdf", "%PDF");
    const QByteArray xml = "<MSGDOCUMENTS>" + document("P1", "pdf", "n") + "</MSGDOCUMENTS>";
    // -43 names a key that cannot be found, the document being there to be opened.
    for (const auto& [code, why, waitsForKey] :
         {std::tuple{-13, "-13 (fichier du conteneur impossible à créer)", false},
          std::tuple{-43, "-43 (fichier ou clé introuvable)", true}}) {
        cipher_.packRefused = code;
        EXPECT_FALSE(draft(xml));
        EXPECT_EQ(refusal_.why, "CONTENEUR ERR\t" + QByteArray(why) + "\tP1.pdf");
        EXPECT_FALSE(refusal_.forGood);
        EXPECT_EQ(refusal_.waitsForKey, waitsForKey);
    }
    // A container that its own framing takes over the bound is refused at every attempt; the
    // largest document is packed first, so no other container is made before that refusal.
    root_.write("P2.pdf", "%PDF-1.7 larger");
    cipher_.packRefused = -53;
    cipher_.packs.clear();
    EXPECT_FALSE(draft("<MSGDOCUMENTS>" + document("P1", "pdf", "n") + document("P2", "pdf", "m") +
                       "</MSGDOCUMENTS>"));
    EXPECT_EQ(refusal_.why, "CONTENEUR ERR\t-53 (conteneur ou fichier trop gros)\tP2.pdf");
    EXPECT_TRUE(refusal_.forGood);
    ASSERT_EQ(cipher_.packs.size(), 1);
    EXPECT_EQ(cipher_.packs[0].source, QFile::encodeName(root_.file("P2.pdf")));

    // Packed largest first, the containers are still attached in the description's order.
    cipher_.packRefused = 0;
    // P2.pdf is again packed before P1.pdf, but the expected list follows the description, so the
    // attachment order must not be taken from the order of packing.
    const std::optional<NevoraMailDraft> d = draft("<MSGDOCUMENTS>" + document("P1", "pdf", "n") +
                                                   document("P2", "pdf", "m") + "</MSGDOCUMENTS>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->containers,
              (QStringList{containers_.pathFor("P1.pdf.mvz"), containers_.pathFor("P2.pdf.mvz")}));
}

// The library answers -43 for a key it cannot find as for a source it cannot open: the
// description waits for a key only while its document can be opened, and a document that cannot
// be opened is found before any container is packed.
TEST_F(NevoraMailBuilderTest, AMinus43IsTheKeysFaultOnlyWhileTheDocumentOpens) {
    root_.write("P1.pdf", "%PDF");
    const QByteArray xml = "<MSGDOCUMENTS>" + document("P1", "pdf", "n") + "</MSGDOCUMENTS>";
    cipher_.packRefused = -43;
    // The document goes while it is packed.
    cipher_.whilePacking = [](const QByteArray& source) {
        QFile::remove(QFile::decodeName(source));
    };
    EXPECT_FALSE(draft(xml));
    EXPECT_EQ(refusal_.why, "Document illisible\tP1.pdf");
    EXPECT_FALSE(refusal_.waitsForKey);
    EXPECT_FALSE(refusal_.forGood);

    // A document that cannot be opened any more when the description is drafted.
    cipher_.whilePacking = {};
    cipher_.packRefused = 0;
    cipher_.packs.clear();
    root_.write("P1.pdf", "%PDF");
    root_.write("P2.pdf", "%PDF-1.7 larger");
    // Reading and drafting are done separately here, unlike in the draft helper, because the file
    // has to vanish between the two: it exists when the description is read and is gone when the
    // draft starts.
    const MessageDescription::Reading r =
        MessageDescription::read("<MSGDOCUMENTS>" + document("P2", "pdf", "m") +
                                     document("P1", "pdf", "n") + "</MSGDOCUMENTS>",
                                 root_.path());
    ASSERT_TRUE(r.description);
    QFile::remove(root_.file("P1.pdf"));
    EXPECT_FALSE(builder().draft(*r.description, QFile::encodeName(root_.file("d.xml")), kRoutes,
                                 containers_, refusal_));
    EXPECT_EQ(refusal_.why, "Document illisible\tP1.pdf");
    EXPECT_FALSE(refusal_.forGood);
    // P2.pdf is readable and larger, so it would have been packed first. An empty record shows
    // that the documents are checked before the first pack, not one by one along the way.
    EXPECT_TRUE(cipher_.packs.isEmpty());
}

// What refuses a description at every attempt is found before the first container is packed.
TEST_F(NevoraMailBuilderTest, RefusalsForGoodComeBeforeAnyPacking) {
    root_.write("P1.pdf", "%PDF");
    root_.write("R1.txt", "texte");
    QFile big(root_.write("BIG.pdf", "x"));
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    // Exactly at the bound, which is already refused; the end of the test takes one byte off and
    // the same document passes.
    ASSERT_TRUE(big.resize(200000000));  // sparse: no 200 MB written
    big.close();
    root_.write("CR|2026.pdf", "%PDF");
    const QByteArray first = document("P1", "pdf", "n");
    QByteArray many;  // each unrouted recipient stands for the postmaster's mailbox
    // Counting just the ten bytes of the name postmaster and a comma between names, 950 recipients
    // take 950 × 11 − 1 = 10449 bytes, past the 9999 allowed. Repeated fallbacks must therefore
    // not be merged in the list given to the library.
    for (int i = 0; i < 950; ++i) many += recipient("NOWHERE");
    const QList<std::pair<QByteArray, QByteArray>> cases = {
        {"<MSGDOCUMENTS>" + first + document("BIG", "pdf", "b") + "</MSGDOCUMENTS>",
         "CONTENEUR ERR\t-53 (conteneur ou fichier trop gros)\tBIG.pdf"},
        {QByteArray("<PATIENT><NOM>L\0on</NOM></PATIENT><MSGDOCUMENTS>", 43) + first +
             "</MSGDOCUMENTS>",
         "Texte contenant un octet nul"},
        {"<MSGDOCUMENTS>" + first + document("R1", "txt", QByteArray("r\0", 2)) + "</MSGDOCUMENTS>",
         "Texte contenant un octet nul"},
        {"<MSGDOCUMENTS>" + first + document("CR|2026", "pdf", "c") + "</MSGDOCUMENTS>",
         "CONTENEUR ERR\t-43 (chemin contenant le séparateur |)\tCR|2026.pdf"},
        {recipients(many) + "<MSGDOCUMENTS>" + first + "</MSGDOCUMENTS>",
         "CONTENEUR ERR\t-1 (destinataires de plus de 9999 octets)"},
    };
    for (const auto& [xml, why] : cases) {
        cipher_.packs.clear();
        EXPECT_FALSE(draft(xml)) << why.constData();
        // The refusal must name the document at fault, not the first in the list; the two kinds
        // that concern the text or the recipients name none.
        EXPECT_EQ(refusal_.why, why);
        EXPECT_TRUE(refusal_.forGood) << why.constData();
        EXPECT_TRUE(cipher_.packs.isEmpty()) << why.constData();
    }
    // Just within the bound, the document is packed.
    ASSERT_TRUE(big.resize(199999999));
    EXPECT_TRUE(draft("<MSGDOCUMENTS>" + document("BIG", "pdf", "b") + "</MSGDOCUMENTS>"));
    EXPECT_EQ(cipher_.packs.size(), 1);
}

// Documents are packed by the bytes of their names and their containers named by their
// reading: two names that read alike (the same name in UTF-8 and in Windows-1252) get
// containers apart, and neither is lost.
TEST_F(NevoraMailBuilderTest, DocumentsWhoseNamesReadAlikeGetContainersApart) {
    const QByteArray utf8 = root_.writeNative("r\xc3\xa9sultat.pdf", "utf-8");
    const QByteArray windows = root_.writeNative("r\xe9sultat.pdf", "windows-1252");
    const std::optional<NevoraMailDraft> d =
        draft("<MSGDOCUMENTS>" + document("r\xc3\xa9sultat", "pdf", "a") +
              document("r\xe9sultat", "pdf", "b") + document("r\xe9sultat", "pdf", "c") +
              "</MSGDOCUMENTS>");
    ASSERT_TRUE(d) << refusal_.why.constData();
    const QString first = containers_.pathFor(QString::fromUtf8("r\xc3\xa9sultat.pdf.mvz"));
    const QString second = containers_.pathFor(QString::fromUtf8("r\xc3\xa9sultat-2.pdf.mvz"));
    EXPECT_EQ(d->containers, (QStringList{first, second}));
    EXPECT_TRUE(
        d->clearText.contains("Fichier Joint : a (r\xe9sultat.pdf.mvz)\n"
                              "Fichier Joint : b (r\xe9sultat-2.pdf.mvz)\n\n"));
    // The contents prove that each container was made from its own source, which the names alone
    // would not show.
    EXPECT_EQ(WholeFile::read(first), "MVZ:utf-8");
    EXPECT_EQ(WholeFile::read(second), "MVZ:windows-1252");
    EXPECT_EQ(d->record.documents, (QList<QByteArray>{utf8, windows}));
}

// A document listed twice goes into the mail once: inlined once, or packed and attached once.
TEST_F(NevoraMailBuilderTest, ADocumentListedTwiceGoesOnceAndIsRecordedOnce) {
    root_.write("R1.txt", "x");
    root_.write("P1.pdf", "%PDF");
    root_.write("d.xml", "<description/>");
    const std::optional<NevoraMailDraft> d =
        draft("<MSGDOCUMENTS>" + document("R1", "txt", "a") + document("P1", "pdf", "p") +
              document("R1", "txt", "b") + document("d", "xml", "itself") +
              document("P1", "pdf", "q") + "</MSGDOCUMENTS>");
    ASSERT_TRUE(d) << refusal_.why.constData();
    EXPECT_EQ(d->record.documents,
              (QList<QByteArray>{root_.nativeFile("R1.txt"), root_.nativeFile("P1.pdf")}));
    EXPECT_EQ(d->record.description, QFile::encodeName(root_.file("d.xml")));
    EXPECT_EQ(cipher_.packs.size(), 2);  // P1.pdf and the description itself
    EXPECT_EQ(d->containers,
              (QStringList{containers_.pathFor("P1.pdf.mvz"), containers_.pathFor("d.xml.mvz")}));
    // R1.txt is extracted once under its first title, and the two attachment lines are those of
    // P1.pdf and d.xml.
    EXPECT_EQ(d->clearText.count("------ Extraction Fichier"), 1);
    EXPECT_EQ(d->clearText.count("Fichier Joint : "), 2);
}

// Encryption tries the sender's key first and the default key second. The last argument is left
// empty when the first key works and otherwise holds a line for the log, even though an armour is
// returned.
TEST_F(NevoraMailBuilderTest, EncryptionFallsBackToTheDefaultKeyAndNeverSendsEmpty) {
    const std::optional<NevoraMailDraft> d = draft("<IDNEVORAEMETTEUR>E1</IDNEVORAEMETTEUR>" +
                                                   recipients(recipient("D1")) + "<PATIENT/>");
    ASSERT_TRUE(d);
    NevoraMailBuilder b = builder();
    QByteArray keyNotFound;
    EXPECT_EQ(b.encrypt(*d, "labo", "d.xml", keyNotFound), "[labo]");
    EXPECT_EQ(keyNotFound, "");
    ASSERT_EQ(cipher_.encrypts.size(), 1);
    EXPECT_EQ(cipher_.encrypts[0].text, d->clearText);
    EXPECT_EQ(cipher_.encrypts[0].recipients, "cab1");
    // The reply address joins the key name, .nevora and the first configured domain, between the
    // two markers.
    EXPECT_EQ(cipher_.encrypts[0].param, "#REPLYTOBEGIN#labo.nevora@net.example#REPLYTOEND#");

    cipher_.refused = {"labo"};
    EXPECT_EQ(b.encrypt(*d, "labo", "d.xml", keyNotFound), "[DEFKEY]");
    EXPECT_EQ(keyNotFound, "KeyNotFound (using DEFKEY) \tlabo\td.xml");

    // A key name that is not a safe name never reaches the library.
    cipher_.encrypts.clear();
    EXPECT_EQ(b.encrypt(*d, "../labo", "d.xml", keyNotFound), "[DEFKEY]");
    EXPECT_EQ(cipher_.encrypts.size(), 1);

    // With both keys refused there is no armour to send, so the result is empty rather than an
    // empty text, and the log line still names the key first asked for.
    cipher_.refused = {"labo", "DEFKEY"};
    EXPECT_FALSE(b.encrypt(*d, "labo", "d.xml", keyNotFound));
    EXPECT_EQ(keyNotFound, "KeyNotFound (using DEFKEY) \tlabo\td.xml");
}

// Composes the mail, writes it out as bytes and reads it back, so the checks bear on what a
// receiver would parse and not on the object in memory.
TEST_F(NevoraMailBuilderTest, ComposedMailCarriesHeadersBodyAndContainers) {
    root_.write("P1.pdf", "%PDF");
    const std::optional<NevoraMailDraft> d =
        draft("<TITRE>R\xc3\xa9sultats d'analyse</TITRE>" +
              recipients(recipient("D1") + recipient("D2")) + "<MSGDOCUMENTS>" +
              document("P1", "pdf", "n") + "</MSGDOCUMENTS>");
    ASSERT_TRUE(d);
    QByteArray refusal;
    const std::optional<MailMessage> mail =
        NevoraMailBuilder::compose(*d, "gw@site.example", "#BINASCII1#armour", refusal);
    ASSERT_TRUE(mail);
    const QByteArray wire = mail->toBytes();
    // The count needs a line break before the header, so it would miss one at the very start;
    // startsWith adds 1 in that case. The total must be one, as a repeated header would make the
    // message malformed.
    EXPECT_EQ(wire.count("\r\nMIME-Version:") + wire.startsWith("MIME-Version:"), 1);
    // A header can't hold the raw é, so the subject has to travel as an encoded word, which starts
    // with =?.
    EXPECT_TRUE(wire.contains("Subject: =?")) << wire.constData();
    const MailMessage back = MailMessage::fromBytes(wire);
    EXPECT_EQ(back.subject(), QString::fromUtf8("R\xc3\xa9sultats d'analyse"));
    EXPECT_EQ(back.header("X-Mailer"), "REROZAVIV");
    EXPECT_EQ(back.header("X-Priority"), "3");
    EXPECT_EQ(back.envelopeSender(), "gw@site.example");
    EXPECT_EQ(back.envelopeRecipients(),
              (QList<QByteArray>{"cab1@reg.example", "cab2@reg.example"}));
    EXPECT_EQ(back.plainTextBodyDecoded().trimmed(), "#BINASCII1#armour");
    ASSERT_EQ(back.attachments().size(), 1);
    EXPECT_EQ(back.attachments()[0].name, "P1.pdf.mvz");
    // The attachment holds the packed bytes, not the document's own: the prefix is the one the
    // recording cipher puts in front of the source.
    EXPECT_EQ(back.attachments()[0].content, "MVZ:%PDF");
}

// The folder object owns the directory: it is there while the object lives and goes when the inner
// block ends. Anything that needs the containers has to run before that.
TEST(ContainerFolder, LivesInThePrivateTemporaryFolderAndGoesWithTheStep) {
    Folder temp;
    QString path;
    {
        const std::optional<ContainerFolder> folder = ContainerFolder::create(temp.path());
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_TRUE(path.startsWith(temp.path() + '/'));
        EXPECT_EQ(folder->pathFor("a.pdf.mvz"), path + "/a.pdf.mvz");
        // Leaves a file behind, so the removal checked below is that of a folder that isn't empty.
        QFile(folder->pathFor("a.pdf.mvz")).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    // An empty base path and a base folder that doesn't exist both give no folder, instead of
    // falling back to another place or creating the parent.
    EXPECT_FALSE(ContainerFolder::create(QString()));
    EXPECT_FALSE(ContainerFolder::create(temp.file("absent")));
}

}  // namespace
