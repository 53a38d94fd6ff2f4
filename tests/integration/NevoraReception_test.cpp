// The Nevora reception end to end: network mails built as a sending gateway builds them, sent
// through the real Postfix, drained from the real Dovecot by a gateway in the Nevora mode; and
// the faults a network mail can bring.
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "../incoming/support/ReceptionKit.h"
#include "../nevora/support/LibraryTextOf.h"
#include "../outgoing/support/EmissionHome.h"
#include "../support/ConnectorFixture.h"
#include "../support/NevoraFixture.h"
#include "BuildSettings.h"
#include "FaultyLink.h"
#include "MailServers.h"
#include "SmtpInjection.h"
#include "incoming/ReceptionRun.h"
#include "nevora/NevoraMailBuilder.h"

using namespace MailServers;
using namespace reception_kit;

namespace {

// Runs a gateway in the Nevora mode against live mail servers and checks what a drain leaves
// behind. The fixture empties bob's mailbox, points the gateway's POP3 settings at it and writes
// the route and number files. A test then injects mails, runs a reception and compares the
// mailbox, the reception folder, the error folder, the log and the receive counter with what it
// expects. Mails have to be injected before the drain, and whatever is to be compared with the
// server's copy has to be read before it too. The round trip at the end builds its own two
// gateways instead of using the fixture.
const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

constexpr int kTimeoutMs = 30000;
// The sender's parameter as the sending side writes it for its "out" route "labo".
const QByteArray kReplyTo = "labo.nevora@" + QByteArray(BuildSettings::kNetworkDomain);

class NevoraReceptionTest : public ::testing::Test {
protected:
    // The mailbox lives on the server and outlasts a test, so it is emptied here; the gateway and
    // its folders are new for each test.
    NevoraReceptionTest() {
        clearMailbox(kBob.user);
        App& app = gateway.app();
        app.settings().fpop3 = kHost;
        app.settings().fcomptepop3 = kBob.user;
        app.settings().fpassword = kBob.password;
        app.settings().fFxNevora = true;
        // The receiver's routes: a mail whose REPLYTO is kReplyTo matches the "in" line, which is
        // how E1 gets into the connector XML as the sender.
        writeFile(documents("RoutesNevora.txt"), "E1\t" + kReplyTo + "\tin\nD1\tbob\tout\n");
        // Holds the last number used: after 300, the first mail's text becomes 301.txt and its XML
        // C_302.xml.
        writeFile(documents("NevoraUniqueID.txt"), "300\n");
    }
    QString documents(const QString& name) const { return gateway.path("Documents/" + name); }

    // The mails go to bob's mailbox, whatever their own recipients.
    static void send(const QList<MailMessage>& mails) { ASSERT_TRUE(inject(mails, kBob.user)); }
    // A fatal assertion leaves only this helper, not the test that called it, so the checks after
    // a failed reception still run.
    void receive() { ASSERT_TRUE(runReception(gateway.app(), kTimeoutMs, 300)); }
    // A network mail as the sending gateway's mail building makes it; draft receives its draft.
    MailMessage networkMail(const QByteArray& description, NevoraMailDraft& draft) {
        // The description names its documents by id and extension, so the test has to write R1.txt
        // and P1.pdf into sent before calling this.
        const MessageDescription::Reading r = MessageDescription::read(description, sent.path());
        EXPECT_TRUE(r.description);
        const std::optional<ContainerFolder> containers = ContainerFolder::create(work.path());
        EXPECT_TRUE(containers);
        PluginNevoraCipher cipher;
        const NevoraDomains domains{BuildSettings::kNetworkDomain, BuildSettings::kNetworkDomain,
                                    BuildSettings::kPostmasterAddress};
        // The builder takes its keys from the receiving gateway's own key folder, so that the
        // gateway can decrypt the result.
        NevoraMailBuilder builder(cipher,
                                  {"labo@" + QByteArray(BuildSettings::kNetworkDomain), "labo",
                                   gateway.app().settings().fKeyFolderPath, 2, domains},
                                  nevora_test::libraryText);
        NevoraMailBuilder::Refusal refused;
        // The sender's view of the same exchange: E1 goes "out" under the plain name labo, while
        // the receiver's file lists E1 as "in" under the full address.
        const RoutesFile routes = RoutesFile::parse("E1\tlabo\tout\nD1\tbob\tout\n");
        draft = *builder.draft(*r.description, QFile::encodeName(sent.filePath("d.xml")), routes,
                               *containers, refused);
        QByteArray refusal;
        QByteArray keyNotFound;
        const QByteArray armour = *builder.encrypt(draft, "labo", "d.xml", keyNotFound);
        return *NevoraMailBuilder::compose(
            draft, "labo@" + QByteArray(BuildSettings::kNetworkDomain), armour, refusal);
    }
    QStringList errorCopies() const { return entries(gateway.errorFolder()); }

    // Gives the XML its date, 20260504080910. The clock and its scope are declared before the
    // gateway, so they are in force when it is built and outlive it.
    FixedClock clock{QDateTime(QDate(2026, 5, 4), QTime(8, 9, 10))};
    ScopedClock scoped{clock};
    Gateway gateway;
    QTemporaryDir sent;
    QTemporaryDir work;
};

// The accents are UTF-8 written as hex escapes. An escape swallows every hex digit that follows
// it, so a text edited to have a digit or a letter from a to f right after one needs the literal
// split there.
const QByteArray kDescription =
    "<IDMESSAGE>M42</IDMESSAGE><IDNEVORAEMETTEUR>E1</IDNEVORAEMETTEUR><TITRE>Bilan "
    "h\xc3\xa9patique</TITRE><MSGDESTINATAIRES><MSGDESTINATAIRE><IDNEVORADESTINATAIRE>D1"
    "</IDNEVORADESTINATAIRE></MSGDESTINATAIRE></MSGDESTINATAIRES><PATIENT><NOM>L\xc3\xa9on</NOM>"
    "</PATIENT><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT><EXTENSION>txt</EXTENSION>"
    "</MSGDOCUMENT><MSGDOCUMENT><IDDOCUMENT>P1</IDDOCUMENT><EXTENSION>pdf</EXTENSION>"
    "</MSGDOCUMENT></MSGDOCUMENTS>";

TEST_F(NevoraReceptionTest, ANetworkMailBecomesItsTextAndConnectorXml) {
    // The report uses a single byte for its accent (E9), unlike the UTF-8 description, so the two
    // encodings meet in one mail.
    writeFile(sent.filePath("R1.txt"), "Glyc\xe9mie 1,02 g/l\r\n");
    // The length is given because the content holds a zero byte: 8 characters, the zero, the 01
    // byte and 8 more make 18. Without it the array would stop after "%PDF-1.4".
    writeFile(sent.filePath("P1.pdf"), QByteArray("%PDF-1.4\0\x01 binaire", 18));
    NevoraMailDraft draft;
    // Building the argument also fills draft, whose clear text is the reference for the delivered
    // file below.
    send({networkMail(kDescription, draft)});
    receive();

    EXPECT_TRUE(messages(kBob.user).isEmpty());
    ASSERT_EQ(entries(gateway.reception()), (QStringList{"301.txt", "C_302.xml"}))
        << gateway.logMessages().join('\n').toStdString();
    EXPECT_EQ(readFile(gateway.reception("301.txt")), draft.clearText);
    // The XML has its own number, 302, and refers to the text by number, 301, and by full path.
    const QByteArray expected = connector_fixture::connectorXml(
        {"302", "E1", "20260504080910", "Bilan h\xc3\xa9patique", kReplyTo, "", "", "301",
         gateway.reception("301.txt").toUtf8()});
    EXPECT_EQ(readFile(gateway.reception("C_302.xml")), expected);
    EXPECT_TRUE(gateway.logged("RECEPTION\tC_302.xml\t" + kReplyTo + "\t.nevora"));
    // One mail counts once, although it produced two files.
    EXPECT_EQ(gateway.app().status().receiveCount(), 1);
    // The packed document travelled as the mail's container: kept, not dropped.
    const QStringList copies = errorCopies();
    ASSERT_EQ(copies.size(), 1);
    // The digit before the document's name is the container's rank in the mail, starting at 0.
    EXPECT_TRUE(copies[0].endsWith(".0.P1.pdf.mvz")) << copies[0].toStdString();
}

TEST_F(NevoraReceptionTest, UndeliverableMailsAreKeptWholeAndDeleted) {
    QByteArray corrupt = gateway.encrypt("texte\n", "#REPLYTOBEGIN#" + kReplyTo + "#REPLYTOEND#");
    // The marker is 11 characters long, so this position falls 19 characters past its end, inside
    // the armoured data.
    const qsizetype p = corrupt.indexOf("#BINASCII1#") + 30;
    // Swapping A for B, or anything else for A, guarantees a changed character while the length
    // stays the same.
    corrupt[p] = corrupt[p] == 'A' ? 'B' : 'A';
    const QList<QByteArray> bodies = {
        "court",                                            // a short body
        corrupt,                                            // corrupt armour
        gateway.encrypt("texte\n", "#TGBEGIN#bob#TGEND#"),  // no REPLYTO
        gateway.encrypt("texte ordinaire\n"),               // an ordinary encrypted mail
    };
    QList<MailMessage> mails;
    for (const QByteArray& body : bodies) mails << composeMail(body);
    send(mails);
    // Read before the drain, which deletes the mails; the kept copies are compared with these
    // bytes.
    const QList<QByteArray> stored = messages(kBob.user);
    receive();

    EXPECT_TRUE(messages(kBob.user).isEmpty());
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    const QStringList copies = errorCopies();
    ASSERT_EQ(copies.size(), 4) << copies.join(' ').toStdString();
    for (const QString& copy : copies) {
        EXPECT_TRUE(copy.endsWith(".eml"));
        // The message as the server holds it, trace headers and all (stored with LF).
        const QByteArray kept = readFile(gateway.errorFolder() + '/' + copy);
        EXPECT_TRUE(stored.contains(QByteArray(kept).replace("\r\n", "\n"))) << kept.constData();
    }
    // One line for each mail. The corrupt armour accounts for the refused decryption, and the last
    // two bodies, which decrypt but carry no REPLYTO, for the two missing parameters.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR NEVORA\t"), 4);
    EXPECT_EQ(gateway.loggedStartingWith("CORPS Inexploitable\t"), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR NEVORA\tDéchiffrement refusé"), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR NEVORA\tParamètre REPLYTO absent"), 2);
    EXPECT_EQ(gateway.app().status().receiveCount(), 0);
}

TEST_F(NevoraReceptionTest, AHostileSubjectStillGivesWellFormedXml) {
    MailMessage mail =
        composeMail(gateway.encrypt("texte\n", "#REPLYTOBEGIN#" + kReplyTo + "#REPLYTOEND#"));
    // The markup would close the title and the root element if it were not escaped. U+0001 and
    // U+FFFF cannot appear in XML 1.0 even when escaped.
    mail.setSubject(QStringLiteral("</Titre></CONNECTEUR>&<x y='\u0001'> \u00e9\uFFFF"));
    send({mail});
    receive();
    const QStringList files = entries(gateway.reception());
    ASSERT_EQ(files.size(), 2) << gateway.logMessages().join('\n').toStdString();
    // The text file sorts before the C_ file, so index 1 is the XML.
    QXmlStreamReader reader(readFile(gateway.reception(files[1])));
    QString title;
    // The loop also ends on a parse error, hence the hasError check after it. The null test keeps
    // the first Titre found.
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"Titre" &&
            title.isNull())
            title = reader.readElementText();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // The markup comes back unchanged, and each of the two forbidden characters has become one
    // space, the second at the very end.
    EXPECT_EQ(title, QStringLiteral("</Titre></CONNECTEUR>&<x y=' '> \u00e9 "));
}

TEST_F(NevoraReceptionTest, AnUnwritableReceptionFolderLeavesTheMailOnTheServer) {
    const QString rx = gateway.reception();
    // A regular file in the folder's place stops files from being created there even for root,
    // whom folder permissions would not stop.
    QDir(rx).removeRecursively();
    writeFile(rx, "a regular file in place of the folder");
    send({composeMail(gateway.encrypt("texte\n", "#REPLYTOBEGIN#" + kReplyTo + "#REPLYTOEND#"))});
    receive();
    EXPECT_EQ(messages(kBob.user).size(), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 1);
    // The mail is still on the server, so no error copy is expected.
    EXPECT_TRUE(errorCopies().isEmpty());

    QFile::remove(rx);
    QDir().mkdir(rx);
    clock.advanceSeconds(1);
    receive();
    EXPECT_TRUE(messages(kBob.user).isEmpty());
    // The numbers still start at 301, so the failed attempt used none up.
    EXPECT_EQ(entries(rx), (QStringList{"301.txt", "C_302.xml"}));
    EXPECT_EQ(readFile(gateway.reception("301.txt")), "texte\n");
}

TEST_F(NevoraReceptionTest, AConnectionLostInTheMiddleOfAMailDeliversItOnceLater) {
    const QByteArray armour =
        gateway.encrypt(QByteArray(3000, 'a') + '\n', "#REPLYTOBEGIN#" + kReplyTo + "#REPLYTOEND#");
    send({composeMail(armour)});
    FaultyLink link(QString::fromLatin1(kPlainPop3Host), kPop3Port);
    gateway.app().settings().fpop3 = "127.0.0.1";
    // Both the host and the port must lead to the proxy; otherwise the session would bypass it and
    // the cut would not happen.
    ReceptionRun::of(gateway.window().receptionPipeline()).setPort(link.port());
    // A piece of one line of the armour, halfway through the mail.
    const qsizetype end = armour.indexOf('\n', armour.size() / 2);
    link.armCutAfter(armour.mid((end < 0 ? armour.size() / 2 + 20 : end) - 20, 20));
    receive();
    // Shows that the cut really happened; the checks that follow would mean little otherwise.
    EXPECT_TRUE(link.fired());
    EXPECT_EQ(messages(kBob.user).size(), 1);
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());

    clock.advanceSeconds(1);
    // Goes through the same proxy, whose cut has already been used.
    receive();
    EXPECT_TRUE(messages(kBob.user).isEmpty());
    EXPECT_EQ(entries(gateway.reception()), (QStringList{"301.txt", "C_302.xml"}));
    // Counts over both runs, so a delivery in the interrupted one would show up here.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\tC_"), 1);
    EXPECT_EQ(gateway.app().status().receiveCount(), 1);
}

// Gateway A in the Nevora mode mails the sample description; gateway B, in the Nevora mode too,
// drains the mailbox of one of its recipients. (One application object at a time: A is gone
// before B starts.)
TEST(NevoraRoundTrip, ADescriptionMailedByOneGatewayArrivesAsTextAndConnectorXmlAtTheOther) {
    namespace nf = NevoraFixture;
    for (const Account& account : {kAlice, kPostmaster}) clearMailbox(account.user);
    QTemporaryDir keys;
    // QFile::copy does not create folders, so Clefs has to exist before the keys are copied. The
    // directory is declared outside the block so that it outlives gateway A.
    QDir(keys.path()).mkdir("Clefs");
    {
        EmissionTest::Home a;
        ASSERT_TRUE(readFile(directory() + "/postfix/virtual_mailboxes")
                        .contains(QByteArray("@") + BuildSettings::kRegionalDomain))
            << "the running mail servers do not serve the regional domain: stop them first";
        a.app().settings().fsmtp = kHost;
        a.app().settings().femail = "labo@example.test";
        a.app().settings().faccentsFichierAPoster = 2;
        a.app().settings().fFxNevora = true;
        writeFile(a.path("Documents/RoutesNevora.txt"), nf::routes());
        nf::drop(a.emission(), "msg1.xml", nf::sample(), a.clock().now());
        EmissionTest::runBatch(a);
        // Postfix accepts a mail before it delivers it, so the end of the batch does not mean that
        // it is in the mailbox yet.
        ASSERT_TRUE(waitForMessages(kAlice.user, 1));
        // B holds the keys A encrypted with.
        const QString clefs = a.path("program/Clefs");
        for (const QString& name : entries(clefs))
            ASSERT_TRUE(QFile::copy(clefs + '/' + name, keys.filePath("Clefs/" + name)));
    }

    FixedClock clock(QDateTime(QDate(2026, 7, 8), QTime(9, 5, 7)));
    ScopedClock scoped(clock);
    Gateway b;
    App& app = b.app();
    // The setting names the folder that contains Clefs, with a trailing slash, not Clefs itself.
    app.settings().fKeyFolderPath = QFile::encodeName(keys.path()) + '/';
    app.settings().fpop3 = kHost;
    app.settings().fcomptepop3 = kAlice.user;
    app.settings().fpassword = kAlice.password;
    app.settings().fFxNevora = true;
    const QByteArray replyTo = nf::sampleReplyTo(BuildSettings::kNetworkDomain);
    // The sender's parameter is a full address: its route names that same address.
    writeFile(b.path("Documents/RoutesNevora.txt"),
              nf::routes() + "E-RESEAU\t" + replyTo + "\tin\r\n");
    // Starting from 400 gives 401 for the text and 402 for the XML.
    writeFile(b.path("Documents/NevoraUniqueID.txt"), "400\n");
    ASSERT_TRUE(runReception(app, kTimeoutMs, 300));

    EXPECT_TRUE(messages(kAlice.user).isEmpty());
    ASSERT_EQ(entries(b.reception()), (QStringList{"401.txt", "C_402.xml"}))
        << b.logMessages().join('\n').toStdString();
    EXPECT_EQ(readFile(b.reception("401.txt")), nf::sampleClearText());
    // The sending side writes no recipient parameter: the recipient's fields stay empty.
    const QByteArray expected = connector_fixture::connectorXml(
        {"402", "E-RESEAU", "20260708090507", "R\xc3\xa9sultats d'analyse", replyTo, "", "", "401",
         b.reception("401.txt").toUtf8()});
    EXPECT_EQ(readFile(b.reception("C_402.xml")), expected);
    EXPECT_TRUE(b.logged("RECEPTION\tC_402.xml\t" + replyTo + "\t.nevora"));
    EXPECT_EQ(app.status().receiveCount(), 1);
    // The two packed documents came as the mail's containers: kept beside, not dropped.
    const QStringList copies = entries(b.errorFolder());
    ASSERT_EQ(copies.size(), 2) << copies.join(' ').toStdString();
    EXPECT_TRUE(copies[0].endsWith(".0.DOC-BIG.txt.mvz"));
    EXPECT_TRUE(copies[1].endsWith(".1.DOC-IMG.jpg.mvz"));
}

}  // namespace
