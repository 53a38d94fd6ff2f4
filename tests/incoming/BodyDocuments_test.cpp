// The body of received messages: decrypted documents in the form the two settings promise, the
// UTF-8 reception notice, undecryptable and clear-text bodies kept in the error folder, the
// proxy mode, and the delivery record.
#include <gtest/gtest.h>

#include "app/Charset.h"
#include "incoming/BodyStep.h"
#include "incoming/DocumentText.h"
#include "incoming/ReceptionRun.h"
#include "support/IntakeFixture.h"

using namespace reception_kit;

namespace {

class BodyDocumentsTest : public IntakeFixture {
protected:
    QByteArray document() const { return inReception(QString(kStamp) + ".txt"); }
};

TEST_F(BodyDocumentsTest, DocumentHasTheLineEndsAndCharacterSetTheSettingsPromise) {
    // Windows-1252 with LF, as the sending side hands it to the library.
    const QByteArray text = "R\xE9sultat \x80\nLigne 2\n";
    struct Case {
        qint32 fCR;
        qint32 faccents;
        QByteArray expected;
    };
    const Case cases[] = {
        {0, 1, "R\x8Esultat \xDB\rLigne 2\r"},      // Mac Roman, CR
        {0, 2, "R\xE9sultat EUR\rLigne 2\r"},       // Latin-1 has no euro sign
        {1, 1, "R\x8Esultat \xDB\r\nLigne 2\r\n"},  // Mac Roman, CR LF
        {1, 2, "R\xE9sultat EUR\rLigne 2\r"},       // Latin-1 keeps CR
    };
    for (const Case& c : cases) {
        app().settings().fCR = c.fCR;
        app().settings().faccents = c.faccents;
        ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
        QFile::remove(gateway.reception(QString(kStamp) + ".txt"));
        ASSERT_TRUE(handle(composeMail(gateway.encrypt(text))));
        EXPECT_EQ(document(), c.expected) << "fCR " << c.fCR << " faccents " << c.faccents;
    }
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t" + QByteArray(kStamp) + '\t'), 4);
    // Nothing half written is ever visible under a temporary name.
    EXPECT_EQ(entries(gateway.reception()), QStringList{QString(kStamp) + ".txt"});
}

TEST_F(BodyDocumentsTest, Latin1DocumentKeepsEveryLatin1CharacterMacRomanApproximates) {
    // "m² × ½": three characters Latin-1 holds and Mac OS Roman does not.
    const QByteArray text = "m\xB2 \xD7 \xBD\n";
    app().settings().faccents = 2;
    ASSERT_TRUE(handle(composeMail(gateway.encrypt(text))));
    EXPECT_EQ(document(), "m\xB2 \xD7 \xBD\r");

    // Quoted-printable decoding and the patient-code removal keep their place after the
    // conversion: the decoded bytes are written as they are.
    app().settings().fdecodequotedprintable = true;
    app().settings().fdeletecodepatient = true;
    ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 2000;
    ASSERT_TRUE(handle(composeMail(gateway.encrypt("code\n=B2\xB2\n"))));
    EXPECT_EQ(inReception("20140305-090702-2000.txt"), "\r\xB2\xB2\r");

    app().settings().faccents = 1;
    app().settings().fdecodequotedprintable = false;
    app().settings().fdeletecodepatient = false;
    ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 3000;
    ASSERT_TRUE(handle(composeMail(gateway.encrypt(text))));
    // Mac OS Roman output approximates them (its fraction slash in one half).
    EXPECT_EQ(inReception("20140305-090702-3000.txt"),
              "m2 x  1\xDA"
              "2 \r");
}

TEST_F(BodyDocumentsTest, NoticeIsUtf8WithEscapedValuesInTheRootBesideASenderFolder) {
    app().settings().fgenererxmlksw = true;
    app().settings().f1dossierParExp = true;
    struct Case {
        QByteArray params;
        QByteArray emetteur;
    };
    const Case cases[] = {
        {"#LABOFROMBEGIN#H\xF4pital <Nord> & Cie#LABOFROMEND##REPLYTOBEGIN#r@x#REPLYTOEND#",
         "H\xC3\xB4pital &lt;Nord&gt; &amp; Cie"},
        {"#REPLYTOBEGIN#lab@x#REPLYTOEND#", "lab@x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
        QDir(gateway.reception()).removeRecursively();
        QDir().mkdir(gateway.reception());
        ASSERT_TRUE(handle(composeMail(gateway.encrypt("doc\n", c.params), "labnord@lab.example")));
        EXPECT_EQ(inReception(QString(kStamp) + ".xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><emetteur>" + c.emetteur +
                      "</emetteur><documents><document>" + kStamp +
                      ".txt</document></documents></root>");
        EXPECT_EQ(inReception("labnord/" + QString(kStamp) + ".txt"), "doc\r");
    }
    EXPECT_TRUE(gateway.logged("Generation Notice XML\t" + QByteArray(kStamp) + ".xml"));
}

TEST_F(BodyDocumentsTest, DocumentNeverTakesItsNoticesNameAndTheNoticeNamesIt) {
    app().settings().fgenererxmlksw = true;
    const QString stamp(kStamp);
    struct Case {
        QByteArray fext;
        bool senderFolder;
        QString document;  // in the reception folder
    };
    const Case cases[] = {
        {".xml", false, stamp + ".document.xml"},
        {".XML", false, stamp + ".document.XML"},
        {".xml", true, "labnord/" + stamp + ".document.xml"},
        {".txt", false, stamp + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.toStdString());
        app().settings().fext = c.fext;
        app().settings().f1dossierParExp = c.senderFolder;
        ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
        QDir(gateway.reception()).removeRecursively();
        QDir().mkdir(gateway.reception());
        ASSERT_TRUE(handle(composeMail(gateway.encrypt("doc\n"), "labnord@lab.example")));
        EXPECT_EQ(inReception(c.document), "doc\r");
        EXPECT_EQ(inReception(stamp + ".xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><emetteur></emetteur><documents>"
                  "<document>" +
                      QFileInfo(c.document).fileName().toUtf8() + "</document></documents></root>");
    }
}

TEST_F(BodyDocumentsTest, NoticeIsLoggedWhenItAppearsNotWhenItIsStaged) {
    app().settings().fgenererxmlksw = true;
    // The HTML alternative goes to the error folder after the notice and the document are
    // staged; that folder is missing, so nothing of the message may appear.
    const QByteArray alternative =
        "From: labo@lab.example\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
        "--b2\r\nContent-Type: text/plain\r\n\r\n" +
        gateway.encrypt("doc\n") +
        "\r\n--b2\r\nContent-Type: text/html\r\n\r\n<p>doc</p>\r\n--b2--\r\n";
    const QString errorFolder = app().settings().fPepinFolder;
    app().settings().fPepinFolder = gateway.path("absent");
    EXPECT_FALSE(handle(MailMessage::fromBytes(alternative)));
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    EXPECT_EQ(gateway.loggedStartingWith("Generation Notice XML"), 0);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t"), 0);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 1);

    app().settings().fPepinFolder = errorFolder;
    ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
    ASSERT_TRUE(handle(MailMessage::fromBytes(alternative)));
    EXPECT_EQ(gateway.loggedStartingWith("Generation Notice XML\t" + QByteArray(kStamp) + ".xml"),
              1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t" + QByteArray(kStamp)), 1);
}

TEST_F(BodyDocumentsTest, UndecryptableBodyIsKeptAsReceivedAndTheMessageDeleted) {
    QByteArray armour = gateway.encrypt("secret\n");
    const qsizetype p = armour.indexOf("#BINASCII1#") + 20;
    armour[p] = armour[p] == 'A' ? 'B' : 'A';
    const MailMessage mail = composeMail(armour, "", {{"a.txt.mvz", gateway.pack("a.txt", "A")}});
    ASSERT_TRUE(handle(mail));

    EXPECT_TRUE(gateway.logged("RECEPTION ERR DECRYPT\t\t" + QByteArray(kStamp)));
    EXPECT_EQ(inErrorFolder(kStamp), received(mail).plainTextBody());
    EXPECT_FALSE(QFileInfo::exists(gateway.reception(QString(kStamp) + ".txt")));
    // The attachment was delivered: the message still counts once.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 1);
    EXPECT_EQ(app().status().receiveCount(), 1);
}

TEST_F(BodyDocumentsTest, ClearTextBodyOutsideTheProxyModeIsKeptNotDelivered) {
    ASSERT_TRUE(handle(composeMail("Bonjour, voici le compte rendu.\n")));
    EXPECT_TRUE(gateway.logged("RECEPTION ERR CLAIR\t\t" + QByteArray(kStamp)));
    EXPECT_EQ(inErrorFolder(kStamp), "Bonjour, voici le compte rendu.\r\n");
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    EXPECT_EQ(app().status().receiveCount(), 0);

    // A body with nothing in it leaves nothing to keep.
    ASSERT_TRUE(handle(composeMail("\n")));
    EXPECT_FALSE(QFileInfo::exists(gateway.errorFolder() + "/20140305-090702-1001"));
}

TEST_F(BodyDocumentsTest, HtmlAndOtherInlineTextPartsAreKeptWithALogLine) {
    const QByteArray htmlOnly =
        "From: labo@lab.example\r\nSubject: Resultats\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Compte rendu</p>\r\n";
    ASSERT_TRUE(handle(MailMessage::fromBytes(htmlOnly)));
    EXPECT_EQ(inErrorFolder(QString(kStamp) + ".texte0.html"), "<p>Compte rendu</p>\r\n");
    EXPECT_TRUE(gateway.logged("RECEPTION ERR TEXTE\t\t" + QByteArray(kStamp) + ".texte0.html\t"));
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());

    // An encrypted body with an HTML alternative and a second text part: the document is
    // delivered, the two other parts are kept.
    const QByteArray armour = gateway.encrypt("doc\n");
    const QByteArray alternative =
        "From: labo@lab.example\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
        "--b2\r\nContent-Type: text/plain\r\n\r\n" +
        armour +
        "\r\n--b2\r\nContent-Type: text/html\r\n\r\n<p>chiffr\xC3\xA9</p>\r\n--b2--\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nNote libre\r\n--b1--\r\n";
    ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 2000;
    ASSERT_TRUE(handle(MailMessage::fromBytes(alternative)));
    EXPECT_EQ(inReception("20140305-090702-2000.txt"), "doc\r");
    EXPECT_EQ(inErrorFolder("20140305-090702-2000.texte0.html"), "<p>chiffr\xC3\xA9</p>");
    EXPECT_EQ(inErrorFolder("20140305-090702-2000.texte1.txt"), "Note libre");
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR TEXTE\t\t20140305-090702-2000"), 2);
    EXPECT_EQ(app().status().receiveCount(), 1);
}

TEST_F(BodyDocumentsTest, ProxyModeWritesTheBodyAsItCameWithoutNotice) {
    app().settings().fproxymorvella = true;
    app().settings().fgenererxmlksw = true;
    app().settings().fdebug = true;
    const QByteArray armour = gateway.encrypt("x\n");
    ASSERT_TRUE(handle(composeMail(armour)));
    QByteArray expected = received(composeMail(armour)).plainTextBody();
    expected.replace("\n", "");
    EXPECT_EQ(document(), expected);
    EXPECT_TRUE(gateway.logged("Decryptage ok"));
    EXPECT_FALSE(QFileInfo::exists(gateway.reception(QString(kStamp) + ".xml")));

    // A clear-text body: its LF go with fCR 0, so CR LF lines end in CR.
    ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 2000;
    ASSERT_TRUE(handle(composeMail("ligne 1\nligne 2\n")));
    EXPECT_EQ(inReception("20140305-090702-2000.txt"), "ligne 1\rligne 2\r");
    EXPECT_EQ(app().status().receiveCount(), 2);
}

// A clear-text body in the proxy mode, as a mail client sends it: 8-bit, in the set it declares.
MailMessage clearMail(const QByteArray& charset, const QByteArray& body) {
    QByteArray type = "Content-Type: text/plain";
    if (!charset.isEmpty()) type += "; charset=" + charset;
    return MailMessage::fromBytes("From: labo@lab.example\r\nSubject: CR\r\nMIME-Version: 1.0\r\n" +
                                  type + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body);
}

TEST_F(BodyDocumentsTest, ClearTextIsConvertedFromItsDeclaredSetUnderEverySetting) {
    app().settings().fproxymorvella = true;
    struct Case {
        const char* what;
        QByteArray charset;
        QByteArray body;
        QByteArray macRoman;  // the document's first bytes in Mac OS Roman
        QByteArray latin1;    // and in ISO Latin-1
        bool unreadable;      // the document is logged for what could not be read
    };
    const Case cases[] = {
        {"UTF-8", "utf-8", "R\xC3\xA9sultat \xE2\x82\xAC 37\xC2\xB0\n", "R\x8Esultat \xDB 37\xA1",
         "R\xE9sultat EUR 37\xB0", false},
        {"Latin-1", "iso-8859-1", "R\xE9sultat 37\xB0\n", "R\x8Esultat 37\xA1",
         "R\xE9sultat 37\xB0", false},
        {"Windows-1252", "windows-1252", "R\xE9sultat \x80 \x85\n", "R\x8Esultat \xDB \xC9",
         "R\xE9sultat EUR ...", false},
        {"no set declared", "", "R\xE9sultat\n", "R\x8Esultat", "R\xE9sultat", false},
        // One byte of Windows-1252 in UTF-8: each read in its set, said once.
        {"UTF-8, a stray Latin-1 byte", "utf-8", "R\xC3\xA9sultat 37\xB0 \xC3\xA0\n",
         "R\x8Esultat 37\xA1 \x88", "R\xE9sultat 37\xB0 \xE0", true},
        {"Windows-1252, an undefined byte", "windows-1252", "R\xE9sultat \x81 \xE0\n",
         "R\x8Esultat ? \x88", "R\xE9sultat ? \xE0", true},
        {"UTF-8 cut inside a character", "utf-8", "R\xC3\xA9sultat \xC3", "R\x8Esultat \xCC",
         "R\xE9sultat \xC3", true},
        {"a character neither set approximates", "utf-8", "R\xC3\xA9sultat \xE4\xB8\xAD\n",
         "R\x8Esultat ?", "R\xE9sultat ?", true},
        // Declared UTF-8, written in Windows-1252 by an older mail program: no byte of it is UTF-8,
        // so it is read in Windows-1252, said once.
        {"UTF-8 declared, Windows-1252 written", "utf-8",
         "R\xE9sultat \xE0 j\xEAun, tr\xE8s \xE9lev\xE9, r\xE9\xE9valuer\n",
         "R\x8Esultat \x88 j\x90un, tr\x8Fs \x8Elev\x8E, r\x8E\x8Evaluer",
         "R\xE9sultat \xE0 j\xEAun, tr\xE8s \xE9lev\xE9, r\xE9\xE9valuer", true},
        // The same with French typography, whose « hémolysé » spells a UTF-8 sequence: the whole
        // text, mostly no UTF-8, is Windows-1252.
        {"UTF-8 declared, Windows-1252 written with French typography", "utf-8",
         "R\xE9sultat tr\xE8s \xE9lev\xE9\xA0: \xAB\xA0h\xE9molys\xE9\xA0\xBB\n",
         "R\x8Esultat tr\x8Fs \x8Elev\x8E\xCA: \xC7\xCAh\x8Emolys\x8E\xCA\xC8",
         "R\xE9sultat tr\xE8s \xE9lev\xE9\xA0: \xAB\xA0h\xE9molys\xE9\xA0\xBB", true},
        // A set nobody knows: the bytes as they came, said once.
        {"unknown set", "x-inconnu", "R\xE9sultat\n", "R\xE9sultat", "R\xE9sultat", true},
    };
    int serial = 1000;
    int unreadable = 0;
    for (const Case& c : cases) {
        for (const qint32 fCR : {0, 1}) {
            for (const qint32 faccents : {1, 2}) {
                SCOPED_TRACE(std::string(c.what) + " fCR " + std::to_string(fCR) + " faccents " +
                             std::to_string(faccents));
                app().settings().fCR = fCR;
                app().settings().faccents = faccents;
                const QString stamp = "20140305-090702-" + QString::number(serial);
                ASSERT_TRUE(handle(clearMail(c.charset, c.body)));
                ++serial;
                const QByteArray expected = faccents == 1 ? c.macRoman : c.latin1;
                const QByteArray document = inReception(stamp + ".txt");
                EXPECT_EQ(document.left(expected.size()), expected);
                const QByteArray line = "RECEPTION ERR CARACTERES\t\t" + stamp.toUtf8() + '\t';
                EXPECT_EQ(gateway.loggedStartingWith(line), c.unreadable ? 1 : 0);
                unreadable += c.unreadable ? 1 : 0;
            }
        }
    }
    // Each such document is logged once, and its text never.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR CARACTERES\t"), unreadable);
    for (const QByteArray& line : gateway.logMessages()) EXPECT_FALSE(line.contains("sultat"));
}

// A part declared UTF-8 whose results are UTF-8 and whose footer comes from a Windows template
// holding more accents than the results: each part is read in the set it was written in, under
// every reception setting, and the document is said once.
TEST_F(BodyDocumentsTest, AUtf8PartWithAWindowsFooterIsReadPartByPart) {
    app().settings().fproxymorvella = true;
    const QByteArray results =
        "Cr\xC3\xA9" "atinine : 80 \xC2\xB5mol/L\nH\xC3\xA9moglobine : 13,5 g/dL\n";
    const QByteArray footer = "Soci\xE9t\xE9 d'exercice lib\xE9ral \x96 si\xE8ge : 4, rue de "
                              "l'\xC9glise \x96 Orl\xE9\x61ns \x96 pr\xE9l\xE8vements \xE0 "
                              "domicile \x96 r\xE9sultats valid\xE9s\n";
    const QByteArray typed = results + *Charset::convert(footer, "CP1252", "UTF-8");
    int serial = 3000;
    for (const qint32 fCR : {0, 1}) {
        for (const qint32 faccents : {1, 2}) {
            SCOPED_TRACE("fCR " + std::to_string(fCR) + " faccents " + std::to_string(faccents));
            app().settings().fCR = fCR;
            app().settings().faccents = faccents;
            const QString stamp = "20140305-090702-" + QString::number(serial++);
            ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = serial - 1;
            ASSERT_TRUE(handle(clearMail("utf-8", results + footer)));
            const char* target = faccents == 1 ? "MACINTOSH" : "ISO-8859-1";
            QByteArray expected = Charset::convertReadable(typed, "UTF-8", target)->text;
            // Line ends as the settings make them are another test's.
            QByteArray document = inReception(stamp + ".txt");
            document.replace('\n', "").replace('\r', "");
            expected.replace('\n', "").replace('\r', "");
            EXPECT_EQ(document, expected);
            EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR CARACTERES\t\t" + stamp.toUtf8() +
                                                 "\tUTF-8\tlu en UTF-8 et CP1252"),
                      1)
                << gateway.logMessages().join('\n').constData();
        }
    }
}

TEST_F(BodyDocumentsTest, PatientCodeAfnorSuffixAndExtensionWithoutDot) {
    app().settings().fdeletecodepatient = true;
    app().settings().fAutoAFNORVQS = true;
    app().settings().fext = "hpr";
    ASSERT_TRUE(handle(composeMail(gateway.encrypt("CODE-1234\nNom\n"), "dupont@lab.example")));
    EXPECT_EQ(inReception(QString(kStamp) + "hpr"), "\rNom\r");
    EXPECT_TRUE(gateway.logged("RECEPTION\t\t" + QByteArray(kStamp) + "\t\tdupont"));
    EXPECT_EQ(gateway.window().statictextreceivecount().text(), "1");
}

TEST(DocumentTextTest, QuotedPrintableDecoding) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"caf=E9", "caf\xE9"},
        {"soft=\r\nbreak", "softbreak"},
        {"soft= \nbreak", "softbreak"},
        // The library's decoder: a line's trailing blanks go (RFC 2045) and an escape cut short
        // by the end of the text is dropped.
        {"soft=\t\rbreak, trail  \rnext \r\nlast", "softbreak, trail\rnext\r\nlast"},
        {"keep =\rthis", "keep this"},
        {"bad=G1 and =4", "bad=G1 and "},
        {"end=", "end"},
        {"=3D=3d", "=="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DocumentText::decodeQuotedPrintable(in), out) << in.toStdString();
}

}  // namespace
