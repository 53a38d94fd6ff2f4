// Received messages in the Nevora mode, through the library's real plug-ins: the text file and
// its connector XML, what is kept in the error folder, what leaves the message on the server,
// and a connection lost in the middle of a retrieval.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QXmlStreamReader>

#include "../support/ConnectorFixture.h"
#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "incoming/DeliveryRecord.h"
#include "incoming/ReceptionRun.h"
#include "support/IntakeFixture.h"

using namespace reception_kit;

namespace {

constexpr const char* kReplyTo = "labo.nevora@net.example";
const QByteArray kParams =
    "#TGBEGIN#cab1.nevora@reg.example#TGEND##REPLYTOBEGIN#" + QByteArray(kReplyTo) + "#REPLYTOEND#";
// Windows-1252, LF: what the sending side encrypts and the receiving side gets back.
const QByteArray kText = "Glyc\xe9mie 1,02 g/l\n****FIN****\n";
const QString kSubject = QStringLiteral("R\u00e9sultat d'analyse");

class NevoraReceptionTest : public IntakeFixture {
protected:
    NevoraReceptionTest() {
        app().settings().fFxNevora = true;
        writeFile(documents("RoutesNevora.txt"),
                  "E7\t" + QByteArray(kReplyTo) + "\tin\nD3\tcab1\tout\n");
        writeFile(documents("NevoraUniqueID.txt"), "200\n");
    }
    QString documents(const QString& name) const { return gateway.path("Documents/" + name); }

    MailMessage nevoraMail(const QByteArray& text, const QByteArray& params,
                           const QList<std::pair<QString, QByteArray>>& attachments = {}) {
        MailMessage mail = composeMail(gateway.encrypt(text, params), {}, attachments);
        mail.setSubject(kSubject);
        return mail;
    }
    QStringList errorCopies() const { return entries(gateway.errorFolder()); }
    QString from() const { return QStringLiteral("labo@medical.morvella.example"); }
};

TEST_F(NevoraReceptionTest, TextFileAndConnectorXmlByteForByte) {
    const QByteArray container = gateway.pack("cr.pdf", "%PDF-1.4 binaire");
    ASSERT_TRUE(handle(nevoraMail(kText, kParams, {{"cr.pdf.mvz", container}})));

    EXPECT_EQ(entries(gateway.reception()), (QStringList{"201.txt", "C_202.xml"}));
    EXPECT_EQ(inReception("201.txt"), kText);
    const QByteArray expected = connector_fixture::connectorXml(
        {"202", "E7", "20140305090702", "R\xc3\xa9sultat d'analyse", kReplyTo, "D3", "cab1", "201",
         gateway.reception("201.txt").toUtf8()});
    EXPECT_EQ(inReception("C_202.xml"), expected);
    EXPECT_TRUE(gateway.logged("RECEPTION\tC_202.xml\t" + QByteArray(kReplyTo) + "\tcab1.nevora"));
    EXPECT_EQ(app().status().receiveCount(), 1);
    EXPECT_EQ(gateway.window().statictextreceivecount().text(), "1");
    EXPECT_EQ(readFile(documents("NevoraUniqueID.txt")).trimmed(), "202");

    // The mail's own container is not dropped.
    const QString copy = QString(kStamp) + ".0.cr.pdf.mvz";
    EXPECT_EQ(errorCopies(), QStringList{copy});
    EXPECT_EQ(inErrorFolder(copy), container);
    EXPECT_TRUE(gateway.logged("RECEPTIONPJERR COPIE\t\t" + copy.toUtf8() + '\t'));
    // No work folder stays behind with the decrypted text.
    EXPECT_TRUE(FolderListing::entries(app().folders().temp()).isEmpty());
}

// A routes file saved by a Windows editor: the byte order mark is no part of the first route's
// identifier in the connector XML.
TEST_F(NevoraReceptionTest, ARoutesFileWithAByteOrderMarkGivesTheFirstIdentifierAsWritten) {
    writeFile(documents("RoutesNevora.txt"),
              QByteArray("\xEF\xBB\xBF") + "E7\t" + kReplyTo + "\tin\r\nD3\tcab1\tout\r\n");
    ASSERT_TRUE(handle(nevoraMail(kText, kParams)));
    const QByteArray xml = inReception("C_202.xml");
    EXPECT_TRUE(xml.contains("\n\t\t\t<IdNevoraEmetteur>E7</IdNevoraEmetteur>\n"))
        << xml.constData();
    EXPECT_TRUE(xml.contains("\n\t\t\t<IdNevoraDestinataire>D3</IdNevoraDestinataire>\n"));
}

TEST_F(NevoraReceptionTest, TwoMessagesTakeFourIdsAndNoRoutesLeaveTheIdsEmpty) {
    QFile::remove(documents("RoutesNevora.txt"));
    ASSERT_TRUE(handle(nevoraMail("un\n", "#REPLYTOBEGIN#labo#REPLYTOEND#")));
    ASSERT_TRUE(handle(nevoraMail("deux\n", "#REPLYTOBEGIN#labo#REPLYTOEND#")));
    EXPECT_EQ(entries(gateway.reception()),
              (QStringList{"201.txt", "203.txt", "C_202.xml", "C_204.xml"}));
    EXPECT_EQ(inReception("203.txt"), "deux\n");
    const QByteArray xml = inReception("C_204.xml");
    EXPECT_TRUE(xml.contains("\n\t\t\t<IdNevoraEmetteur></IdNevoraEmetteur>\n"));
    EXPECT_TRUE(xml.contains("\n\t\t\t<NomDestinataire></NomDestinataire>\n"));
    EXPECT_TRUE(gateway.logged("RECEPTION\tC_204.xml\tlabo\t.nevora"));
    EXPECT_EQ(app().status().receiveCount(), 2);
}

TEST_F(NevoraReceptionTest, UndeliverableMessagesAreKeptWholeThenDeleted) {
    QByteArray corrupt = gateway.encrypt(kText, kParams);
    const qsizetype p = corrupt.indexOf("#BINASCII1#") + 30;
    corrupt[p] = corrupt[p] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        MailMessage mail;
        QByteArray why;
    };
    const QList<Case> cases = {
        {"short body", composeMail(QByteArray(90, 'x')), "Corps trop court"},
        {"corrupt armour", composeMail(corrupt), "Déchiffrement refusé"},
        {"no REPLYTO", composeMail(gateway.encrypt(kText, "#TGBEGIN#cab1#TGEND#")),
         "Paramètre REPLYTO absent"},
        // The unpacker finds no part: the mail is refused, never taken as unpacked.
        {"a MIME entity whose boundary never appears",
         composeMail("Content-Type: multipart/mixed; boundary=\"B\"\n\n" +
                     gateway.encrypt(kText, kParams)),
         "Démimage refusé"},
        {"an ordinary encrypted mail",
         composeMail(gateway.encrypt(kText), {}, {{"cr.txt.mvz", gateway.pack("cr.txt", "x")}}),
         "Paramètre REPLYTO absent"},
    };
    int serial = 1000;
    for (const Case& c : cases) {
        const QString stamp = "20140305-090702-" + QString::number(serial++);
        EXPECT_TRUE(handle(c.mail)) << c.name;
        const QString copy = stamp + ".eml";
        EXPECT_TRUE(errorCopies().contains(copy)) << c.name;
        // Byte for byte what came from the server.
        EXPECT_EQ(inErrorFolder(copy), c.mail.toBytes()) << c.name;
        const QByteArray info = from().toUtf8() + "\tResultats";
        const QList<QByteArray> log = gateway.logMessages();
        const bool logged = std::any_of(log.begin(), log.end(), [&](const QByteArray& line) {
            return line.startsWith("RECEPTION ERR NEVORA\t" + c.why) &&
                   line.endsWith('\t' + copy.toUtf8() + '\t' + info);
        });
        EXPECT_TRUE(logged) << c.name;
    }
    EXPECT_TRUE(gateway.logged("CORPS Inexploitable\t" + from().toUtf8() + "\tResultats"));
    EXPECT_EQ(gateway.loggedStartingWith("CORPS Inexploitable"), 1);
    // The copies hold everything: nothing else is kept beside them, nothing is delivered.
    EXPECT_EQ(errorCopies().size(), cases.size()) << errorCopies().join(' ').toStdString();
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    EXPECT_EQ(app().status().receiveCount(), 0);
}

// A key folder that cannot be read at the moment (on a share that is away) judges nothing: the
// message stays on the server, said once, with no copy in the error folder, and is delivered
// once the folder is back.
TEST_F(NevoraReceptionTest, AMessageWaitsOnTheServerWhileItsKeysCannotBeRead) {
    const MailMessage mail = nevoraMail(kText, kParams);
    const QString clefs = gateway.path("keys/Clefs");
    const QString away = gateway.path("keys/Clefs.away");
    ASSERT_TRUE(QDir().rename(clefs, away));
    EXPECT_FALSE(handle(mail));
    EXPECT_FALSE(handle(mail));
    EXPECT_EQ(errorCopies().join(' ').toStdString(), "");
    EXPECT_EQ(entries(gateway.reception()).join(' ').toStdString(), "");
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur"), 1);
    ASSERT_TRUE(QDir().rename(away, clefs));
    EXPECT_TRUE(handle(mail));
    EXPECT_EQ(errorCopies().join(' ').toStdString(), "");
    EXPECT_EQ(app().status().receiveCount(), 1);
}

// A key file of "Clefs" damaged for good that the message does not name holds nothing back: a
// message that cannot be decrypted for a reason of its own (its sender's key is not on this
// gateway) is kept whole in the error folder as it always was, and may leave the server.
TEST_F(NevoraReceptionTest, ADamagedKeyTheMessageDoesNotNameNeverHoldsItBack) {
    const MailMessage mail = nevoraMail(kText, kParams);
    const QDir clefs(gateway.path("keys/Clefs"));
    QString sender;
    for (const QString& name : entries(clefs.path()))
        if (!name.startsWith(QStringLiteral("Master."))) sender = name;
    ASSERT_FALSE(sender.isEmpty());
    ASSERT_TRUE(QDir().rename(clefs.filePath(sender), gateway.path("keys/" + sender)));
    const QString year = sender.mid(sender.lastIndexOf('.'));
    writeFile(clefs.filePath("autre" + year), "");  // emptied by a copy onto a full disk
    EXPECT_TRUE(handle(mail));
    EXPECT_EQ(errorCopies(), QStringList{"20140305-090702-1000.eml"});
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR NEVORA\t"), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur"), 0);
    EXPECT_EQ(entries(gateway.reception()).join(' ').toStdString(), "");
}

// The mail's own parts as GMime reads them (a boundary that never appears, one followed by an
// RFC 2045 comment), and the entity its body carries as the library's unpacker reads it.
TEST_F(NevoraReceptionTest, MailsWhosePartsAreHardToFindAreDeliveredOrKeptWhole) {
    const QByteArray armour = QByteArray(gateway.encrypt(kText, kParams)).replace("\n", "\r\n");
    const QByteArray head =
        "From: labo@medical.morvella.example\r\nSubject: Resultats\r\nMIME-Version: 1.0\r\n";
    const QByteArray textPart = "Content-Type: text/plain\r\n\r\n" + armour + "\r\n";
    struct Case {
        const char* name;
        QByteArray mail;
        QString delivered;  // the text file, "" when the mail is kept whole
    };
    const Case cases[] = {
        {"mail whose boundary never appears",
         head + "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n" + armour, ""},
        {"mail boundary followed by a comment",
         head + "Content-Type: multipart/mixed; boundary=BBB (comment)\r\n\r\n--BBB\r\n" +
             textPart + "--BBB--\r\n",
         "201.txt"},
        {"entity boundary followed by a comment",
         head +
             "Content-Type: text/plain\r\n\r\n"
             "Content-Type: multipart/mixed; boundary=B (comment)\r\n\r\n--B\r\n" +
             textPart + "--B--\r\n",
         "203.txt"},
    };
    int serial = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString copy = "20140305-090702-" + QString::number(serial++) + ".eml";
        EXPECT_TRUE(handleAsFetched(c.mail));
        if (!c.delivered.isEmpty()) {
            EXPECT_EQ(inReception(c.delivered), kText);
            EXPECT_FALSE(errorCopies().contains(copy));
            continue;
        }
        EXPECT_EQ(inErrorFolder(copy), c.mail);
        EXPECT_TRUE(gateway.logged("RECEPTION ERR NEVORA\tCorps trop court\t" + copy.toUtf8() +
                                   '\t' + from().toUtf8() + "\tResultats"));
        EXPECT_TRUE(gateway.logged("RECEPTION ERR MIME\t\t" + copy.toUtf8() + '\t'));
    }
    EXPECT_EQ(errorCopies(), QStringList{"20140305-090702-1000.eml"});
    EXPECT_EQ(app().status().receiveCount(), 2);
}

TEST_F(NevoraReceptionTest, AHostileSubjectLeavesTheXmlWellFormed) {
    MailMessage mail = nevoraMail(kText, kParams);
    const QString hostile =
        QStringLiteral("</Titre><x>&amp; \u0001\u0008 ]]> <!-- \u00e9\U0001F600\u2028\uFFFE\tfin");
    mail.setSubject(hostile);
    ASSERT_TRUE(handle(mail));
    const QString subject = received(mail).subject();

    QXmlStreamReader reader(inReception("C_202.xml"));
    QString title;
    QStringList elements;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        elements << reader.name().toString();
        if (reader.name() == u"Titre" && title.isNull()) title = reader.readElementText();
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(elements.count("x"), 0);
    QString expected;
    for (const char32_t c : subject.toUcs4()) {
        const bool forbidden = (c < 0x20 && c != u'\t') || c == 0x2028 || c == 0xFFFE;
        expected += forbidden ? QStringLiteral(" ") : QString::fromUcs4(&c, 1);
    }
    EXPECT_EQ(title, expected);
    EXPECT_TRUE(title.contains(u"</Titre><x>&amp;"));
    // In the log, the subject is one field.
    for (const QByteArray& line : gateway.logMessages())
        EXPECT_FALSE(line.contains("\tfin")) << line.constData();
}

TEST_F(NevoraReceptionTest, WhatCannotBePublishedLeavesTheMessageOnTheServer) {
    const QByteArray container = gateway.pack("cr.pdf", "%PDF");
    const MailMessage mail = nevoraMail(kText, kParams, {{"cr.pdf.mvz", container}});
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mend;
    };
    const QString counter = documents("NevoraUniqueID.txt");
    const QString rx = gateway.reception();
    const QList<Case> cases = {
        {"unset reception folder", [this] { app().settings().fRxFolderItems.clear(); },
         [this, rx] { app().settings().fRxFolderItems = rx; }},
        {"a file in place of the reception folder",
         [rx] {
             QDir(rx).removeRecursively();
             writeFile(rx, "file");
         },
         [rx] {
             QFile::remove(rx);
             QDir().mkdir(rx);
         }},
        {"an unusable counter", [counter] { writeFile(counter, "not a number\n"); },
         [counter] { writeFile(counter, "200\n"); }},
    };
    for (const Case& c : cases) {
        c.breakIt();
        EXPECT_FALSE(handle(mail)) << c.name;
        c.mend();
        EXPECT_TRUE(entries(rx).isEmpty()) << c.name;
        // The container's copy was staged with the rest and went with it.
        EXPECT_TRUE(errorCopies().isEmpty()) << c.name;
        EXPECT_EQ(app().status().receiveCount(), 0) << c.name;
    }
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 3);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t"), 0);
}

TEST_F(NevoraReceptionTest, AnUnwritableErrorFolderKeepsAnUndeliverableMessageOnTheServer) {
    app().settings().fPepinFolder = gateway.path("absent");
    EXPECT_FALSE(handle(composeMail(gateway.encrypt(kText))));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR NEVORA\t"), 0);
}

TEST_F(NevoraReceptionTest, TheHtmlPartOfAMimeBodyIsKept) {
    const QByteArray armour = gateway.encrypt(kText, kParams);
    const QByteArray entity =
        "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
        armour + "\r\n--b1\r\nContent-Type: text/html\r\n\r\n<html><p>vu</p></html>\r\n--b1--\r\n";
    ASSERT_TRUE(handle(composeMail(entity)));
    EXPECT_EQ(inReception("201.txt"), kText);
    const QStringList copies = errorCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].startsWith(QString(kStamp) + ".0.")) << copies[0].toStdString();
    EXPECT_TRUE(inErrorFolder(copies[0]).contains("<p>vu</p>"));
}

// The unpacker writes every text part after the first beside the text it decrypts ("corps-2.txt",
// "corps-3.txt"...): each is kept with the HTML part and the attachments, never lost with the
// mail deleted on the server.
TEST_F(NevoraReceptionTest, EveryPartTheUnpackerWritesIsDeliveredOrKept) {
    const QByteArray armour = gateway.encrypt(kText, kParams);
    const auto entity = [&armour](const QByteArray& more) {
        return "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
               armour + "\r\n" + more + "--b1--\r\n";
    };
    const QByteArray note = "--b1\r\nContent-Type: text/plain\r\n\r\nNote du laboratoire\r\n";
    const QByteArray cda = "--b1\r\nContent-Type: application/xml\r\n\r\n<cda>1,02</cda>\r\n";
    const QByteArray html = "--b1\r\nContent-Type: text/html\r\n\r\n<p>vu</p>\r\n";
    struct Case {
        const char* name;
        QByteArray more;
        QList<std::pair<QString, QByteArray>> kept;  // after the stamp
    };
    const QList<Case> cases = {
        {"a second text/plain", note, {{".0.corps-2.txt", "Note du laboratoire"}}},
        {"an inline application/xml", cda, {{".0.corps-2.txt", "<cda>1,02</cda>"}}},
        {"a nested multipart without parts",
         "--b1\r\nContent-Type: multipart/related; boundary=\"INTERNE\"\r\n\r\nTexte seul\r\n",
         {{".0.corps-2.txt", "Texte seul"}}},
        {"two more text parts and an HTML part",
         note + html + cda,
         {{".0.corps-2.txt", "Note du laboratoire"},
          {".1.corps-3.txt", "<cda>1,02</cda>"},
          {".2.corps.html", "<p>vu</p>"}}},
    };
    int serial = 1000;
    int id = 201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString stamp = "20140305-090702-" + QString::number(serial++);
        const QStringList before = errorCopies();
        ASSERT_TRUE(handle(composeMail(entity(c.more))));
        EXPECT_EQ(inReception(QString::number(id) + ".txt"), kText);
        id += 2;
        QStringList expected = before;
        for (const auto& [suffix, content] : c.kept) {
            const QString copy = stamp + suffix;
            expected << copy;
            EXPECT_EQ(inErrorFolder(copy), content) << copy.toStdString();
            EXPECT_TRUE(gateway.logged("RECEPTIONPJERR COPIE\t\t" + copy.toUtf8() + '\t'));
        }
        expected.sort();
        EXPECT_EQ(errorCopies().join(' ').toStdString(), expected.join(' ').toStdString());
    }
    EXPECT_EQ(app().status().receiveCount(), cases.size());
    EXPECT_TRUE(FolderListing::entries(app().folders().temp()).isEmpty());
}

// A's MIME body carries a document whose name the unpacker writes in ISO-8859-1; B carries none.
// Nothing of A is ever collected with B, and no work folder stays behind.
TEST_F(NevoraReceptionTest, OneMessagesFilesNeverReachTheNext) {
    const QByteArray entity =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
        gateway.encrypt(kText, kParams) +
        "\r\n--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
        "filename=\"=?ISO-8859-1?Q?r=E9sultat.pdf?=\"\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\n" +
        QByteArray("%PDF de A").toBase64() + "\r\n--b1--\r\n";
    ASSERT_TRUE(handle(composeMail(entity)));
    ASSERT_TRUE(handle(nevoraMail("B\n", kParams)));

    const QString ofA = QString(kStamp) + QString::fromUtf8(".0.résultat.pdf");
    const QString withB = QString::fromUtf8("20140305-090702-1001.0.résultat.pdf");
    EXPECT_TRUE(inErrorFolder(withB).isEmpty()) << "B came with " << inErrorFolder(withB).data();
    EXPECT_EQ(errorCopies(), QStringList{ofA}) << errorCopies().join(' ').toStdString();
    EXPECT_EQ(inErrorFolder(ofA), "%PDF de A");
    EXPECT_EQ(entries(gateway.reception()),
              (QStringList{"201.txt", "203.txt", "C_202.xml", "C_204.xml"}));
    EXPECT_EQ(inReception("203.txt"), "B\n");
    EXPECT_TRUE(FolderListing::entries(app().folders().temp()).isEmpty());
}

// The scripted server cuts the connection in the middle of the message: nothing is delivered
// and the message stays; the next run delivers it once.
class NevoraReceptionRunTest : public NevoraReceptionTest {
protected:
    NevoraReceptionRunTest() {
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(server.port());
        app().settings().fpop3 = "127.0.0.1";
        app().settings().fcomptepop3 = "dest";
        app().settings().fpassword = "secret";
    }
    void run() {
        app().LancerReception();
        ASSERT_TRUE(waitFor([this] { return !app().status().receiveInProgress(); }));
        waitFor([] { return false; }, 100);
    }
    FakePop3Server server;
};

TEST_F(NevoraReceptionRunTest, AConnectionLostMidRetrievalDeliversOnceLater) {
    server.mailbox << nevoraMail(kText, kParams).toBytes();
    server.dropInRetr = 1;
    run();
    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());

    clock.advanceSeconds(60);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(entries(gateway.reception()), (QStringList{"201.txt", "C_202.xml"}));
    EXPECT_EQ(inReception("201.txt"), kText);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\tC_"), 1);
    EXPECT_EQ(app().status().receiveCount(), 1);
}

TEST_F(NevoraReceptionRunTest, AMessageLeftPendingByAKillIsCompletedAndLeftoversRemoved) {
    server.mailbox << nevoraMail(kText, kParams).toBytes();
    // A run killed after recording the message pending left its two hidden files; another,
    // killed before recording, left a hidden text of its own.
    const QString text = gateway.reception(".301.txt.Ab12Cd.tmp");
    const QString xml = gateway.reception(".C_302.xml.Ab12Cd.tmp");
    writeFile(text, kText);
    writeFile(xml, "<CONNECTEUR>\n</CONNECTEUR>\n");
    const QString mark = ReceptionRun::of(gateway.window().receptionPipeline()).stagingMark();
    writeFile(gateway.reception(".303.txt." + mark + "-Zz99Yy.tmp"), "orphan");
    DeliveryRecord record(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    const QByteArray line = "RECEPTION\tC_302.xml\t" + QByteArray(kReplyTo) + "\tcab1.nevora";
    record.setPending(
        {"dest@127.0.0.1", FakePop3Server::uidOf(server.mailbox[0])},
        {.stamp = "20140305-090000-1000",
         .done = false,
         .delivered = true,
         .items = {{text, gateway.reception("301.txt")}, {xml, gateway.reception("C_302.xml")}},
         .logLines = {line}});
    QString why;
    ASSERT_TRUE(record.save(&why)) << why.toStdString();
    run();

    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(server.retrievals(1), 0);
    EXPECT_EQ(entries(gateway.reception()), (QStringList{"301.txt", "C_302.xml"}));
    EXPECT_EQ(inReception("301.txt"), kText);
    EXPECT_TRUE(gateway.logged(line));
    EXPECT_EQ(app().status().receiveCount(), 1);
}

// A server without unique ids whose QUIT is cut after the deletion: the message is known by its
// bytes in the next session and deleted without a second text and connector.
TEST_F(NevoraReceptionRunTest, AQuitCutWithoutUniqueIdsDeliversOnce) {
    server.mailbox << nevoraMail(kText, kParams).toBytes();
    server.withUidl = false;
    server.dropAtQuit = true;
    run();
    EXPECT_EQ(server.mailbox.size(), 1);
    clock.advanceSeconds(60);
    run();

    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(entries(gateway.reception()), (QStringList{"201.txt", "C_202.xml"}));
    EXPECT_EQ(app().status().receiveCount(), 1);
}

// A kill between the text and its connector, the server without unique ids: the run goes on in
// a child process that ends where the connector was to be put in place. The next program
// completes the message the record holds pending by its bytes: no orphan text, no second copy.
TEST_F(NevoraReceptionRunTest, AKillBetweenTheTextAndItsConnectorLeavesNoOrphanText) {
    server.mailbox << nevoraMail(kText, kParams).toBytes();
    server.withUidl = false;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DurableFile::setNoReplaceRename([](const char* from, const char* to) {
            if (QFileInfo(QFile::decodeName(to)).fileName().startsWith("C_")) ::_exit(0);
            return DurableFile::systemRenameNoReplace(from, to);
        });
        app().LancerReception();
        waitFor([this] { return !app().status().receiveInProgress(); });
        ::_exit(3);  // never came to the connector
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(QFileInfo::exists(gateway.reception("201.txt")));
    clock.advanceSeconds(60);
    run();

    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(entries(gateway.reception()), (QStringList{"201.txt", "C_202.xml"}));
    EXPECT_EQ(inReception("201.txt"), kText);
}

// A tool that removes hidden "*.tmp" files takes the connector while the text is put in place:
// the message is neither recorded delivered nor deleted, the text goes back, and the next run
// delivers both, once.
QString nevoraReception;
int removeStagedConnector(const char* from, const char* to) {
    const QDir folder(nevoraReception);
    for (const QString& name :
         folder.entryList({QStringLiteral(".C_*.xml.*.tmp")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
    DurableFile::setNoReplaceRename(nullptr);
    return DurableFile::systemRenameNoReplace(from, to);
}

TEST_F(NevoraReceptionRunTest, AConnectorRemovedBeforeItIsPutInPlaceBringsTheMessageAgain) {
    for (const bool withUidl : {true, false}) {
        SCOPED_TRACE(withUidl ? "UIDL" : "no UIDL");
        server.mailbox = {nevoraMail(kText, kParams).toBytes()};
        server.withUidl = withUidl;
        nevoraReception = gateway.reception();
        DurableFile::setNoReplaceRename(removeStagedConnector);
        run();
        DurableFile::setNoReplaceRename(nullptr);
        EXPECT_EQ(server.mailbox.size(), 1);
        run();

        EXPECT_TRUE(server.mailbox.isEmpty());
        // Under the ids of the delivery that took: a text and its connector, nothing else.
        const QStringList delivered = entries(gateway.reception());
        ASSERT_EQ(delivered.size(), 2) << delivered.join(' ').toStdString();
        const int id = delivered[0].chopped(4).toInt();
        EXPECT_EQ(delivered, (QStringList{QString::number(id) + ".txt",
                                          "C_" + QString::number(id + 1) + ".xml"}));
        EXPECT_EQ(inReception(delivered[0]), kText);
        for (const QString& name : entries(gateway.reception()))
            (void)DurableFile::removeTree(gateway.reception(name));
        QFile::remove(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    }
}

}  // namespace
