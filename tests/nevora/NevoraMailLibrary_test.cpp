// The Nevora mail through the library's real plug-ins: what the receiving side decrypts and
// unpacks is what the description carried.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "../incoming/support/GatewayHome.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "nevora/NevoraMailBuilder.h"
#include "support/LibraryTextOf.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

// The plug-ins are bound once for the suite and cleared after its last test, so tests added here
// share one set of bindings. The folders are members and therefore new for each test, and the
// constructor fills the key folder before the test body runs.
class NevoraMailLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QStringList problems =
            PluginBindings::bindAll(QStringLiteral(MORV_BINARY_DIR "/bin"));
        // bindAll hands back its problems as a list, so an empty list means success; the message
        // shows them one per line.
        ASSERT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
    static void TearDownTestSuite() { PluginBindings::clear(); }

    NevoraMailLibraryTest() {
        // The keys lie in the Clefs subfolder, while the builder and both decrypting calls are
        // given its parent.
        QDir(keys_.path()).mkdir("Clefs");
        reception_kit::writeKey(keys_.file("Clefs"), "Master", 1 << 20, 1);
        reception_kit::writeKey(keys_.file("Clefs"), "labo", 1 << 20, 2);
    }

    Folder root_;
    Folder temp_;
    Folder keys_;
};

TEST_F(NevoraMailLibraryTest, TheReceivingSideGetsTheTextAndTheDocument) {
    root_.write("R1.txt", "Glyc\xe9mie 1,02 g/l\r\n");
    const QByteArray pdf("%PDF-1.4\0\x01\x02 binary", 20);
    root_.write("P1.pdf", pdf);
    // A document's file name is its IDDOCUMENT, a dot and its EXTENSION: R1 and txt lead to the
    // R1.txt written above.
    const QByteArray xml =
        "<IDMESSAGE>M42</IDMESSAGE><IDNEVORAEMETTEUR>E1</IDNEVORAEMETTEUR>"
        "<MSGDESTINATAIRES><MSGDESTINATAIRE><IDNEVORADESTINATAIRE>D1</IDNEVORADESTINATAIRE>"
        "</MSGDESTINATAIRE></MSGDESTINATAIRES><PATIENT><NOM>L\xc3\xa9on</NOM></PATIENT>"
        "<MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT><EXTENSION>txt</EXTENSION>"
        "</MSGDOCUMENT><MSGDOCUMENT><IDDOCUMENT>P1</IDDOCUMENT><EXTENSION>pdf</EXTENSION>"
        "</MSGDOCUMENT></MSGDOCUMENTS>";
    const MessageDescription::Reading r = MessageDescription::read(xml, root_.path());
    ASSERT_TRUE(r.description);
    const NevoraDomains domains{"net.example", "reg.example", "postmaster@out.example"};
    // Each line pairs an id from the description with a mailbox, separated by tabs: E1 with labo,
    // D1 with cab1.
    const RoutesFile routes = RoutesFile::parse("E1\tlabo\tout\nD1\tcab1\tout\n");
    const std::optional<ContainerFolder> containers = ContainerFolder::create(temp_.path());
    ASSERT_TRUE(containers);
    PluginNevoraCipher cipher;
    NevoraMailBuilder builder(
        cipher, {"gw@site.example", "labo", QFile::encodeName(keys_.path()) + '/', 2, domains},
        nevora_test::libraryText);
    NevoraMailBuilder::Refusal refused;
    // The draft has to come first, since encrypt and compose both work from it; compose then joins
    // the armour to it.
    const std::optional<NevoraMailDraft> draft = builder.draft(
        *r.description, QFile::encodeName(root_.file("d.xml")), routes, *containers, refused);
    ASSERT_TRUE(draft) << refused.why.constData();
    QByteArray keyNotFound;
    const std::optional<QByteArray> armour = builder.encrypt(*draft, "labo", "d.xml", keyNotFound);
    ASSERT_TRUE(armour);
    EXPECT_TRUE(armour->contains("#BINASCII"));
    QByteArray refusal;
    const std::optional<MailMessage> mail =
        NevoraMailBuilder::compose(*draft, "gw@site.example", *armour, refusal);
    ASSERT_TRUE(mail);
    // The mail goes through its byte form and is parsed again, so the checks below see what a
    // receiver would, not the builder's own objects.
    const MailMessage received = MailMessage::fromBytes(mail->toBytes());

    MorvellaPrivateClass decrypter;
    QByteArray clear, params, id;
    ASSERT_EQ(decrypter.RBDecrypterMem4Priv(received.plainTextBodyDecoded().trimmed(), clear,
                                            QFile::encodeName(keys_.path()) + '/', params, id),
              0);
    // The name went in as UTF-8 (C3 A9) and comes out as the single byte E9. The report already
    // held E9 and keeps it, but its CR LF has become a lone LF.
    EXPECT_TRUE(clear.contains("\nL\xe9on\n"));
    EXPECT_TRUE(clear.contains("Glyc\xe9mie 1,02 g/l\n"));
    EXPECT_TRUE(clear.contains("Fichier Joint :  (P1.pdf.mvz)\n"));
    QByteArray replyTo;
    EXPECT_TRUE(App::ExtractParamFromParam(params, "REPLYTO", replyTo));
    EXPECT_EQ(replyTo, "labo.nevora@net.example");

    // The text document travels inside the encrypted body, which leaves the PDF as the sole
    // attachment.
    ASSERT_EQ(received.attachments().size(), 1);
    Folder unpacked;
    const QString container = unpacked.write("P1.pdf.mvz", received.attachments()[0].content);
    MorvellaClass unpacker;
    // The container is unpacked into the folder it lies in, and the file comes back without the
    // .mvz ending.
    ASSERT_EQ(unpacker.RBDecrypterPieceJointe2(QFile::encodeName(container),
                                               QFile::encodeName(unpacked.path() + '/'),
                                               QFile::encodeName(keys_.path()) + '/'),
              0);
    EXPECT_EQ(unpacked.read("P1.pdf"), pdf);
}

}  // namespace
