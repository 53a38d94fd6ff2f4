#include "MailMessage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "Clock.h"

namespace {

// The header block of a wire form (up to the first empty line), one header per entry, unfolded.
QList<QByteArray> headerLines(const QByteArray& wire) {
    QList<QByteArray> headers;
    for (const QByteArray& line : wire.left(wire.indexOf("\r\n\r\n")).split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (!headers.isEmpty() && (trimmed.startsWith(' ') || trimmed.startsWith('\t')))
            headers.last() += trimmed;
        else
            headers.append(trimmed);
    }
    return headers;
}

bool hasBareLineFeed(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
    return false;
}

QByteArray crlf(QByteArray text) {
    return text.replace("\n", "\r\n");
}

MailMessage simpleMail() {
    MailMessage mail;
    mail.setFrom(QStringLiteral("Lab <lab@example.test>"));
    mail.addTo(QStringLiteral("doc@medical.example"));
    mail.setSubject(QStringLiteral("Message 20090305-080703-1000"));
    return mail;
}

TEST(MailMessageCompose, NewMessageCarriesDateMessageIdAndMimeVersion) {
    FixedClock clock(QDateTime(QDate(2009, 3, 5), QTime(8, 7, 3), QTimeZone(3600)));
    ScopedClock scoped(clock);
    MailMessage mail = simpleMail();
    mail.setPlainTextBody("Bonjour\n", "us-ascii");
    const QByteArray wire = mail.toBytes();
    const QList<QByteArray> headers = headerLines(wire);

    EXPECT_TRUE(headers.contains("Date: Thu, 05 Mar 2009 08:07:03 +0100")) << wire.toStdString();
    EXPECT_TRUE(headers.contains("MIME-Version: 1.0"));
    EXPECT_FALSE(mail.messageId().isEmpty());
    EXPECT_NE(mail.messageId(), MailMessage().messageId());
    EXPECT_FALSE(hasBareLineFeed(wire));

    const MailMessage back = MailMessage::fromBytes(wire);
    EXPECT_EQ(back.date(), clock.now());
    EXPECT_EQ(back.messageId(), mail.messageId());
    EXPECT_EQ(back.from(), QStringLiteral("Lab <lab@example.test>"));
    EXPECT_EQ(back.to(), QStringLiteral("doc@medical.example"));
}

TEST(MailMessageCompose, NonAsciiSubjectAndCustomHeadersAreEncodedWords) {
    MailMessage mail = simpleMail();
    const QString subject = QString::fromUtf8("Résultats d'analyse — été");
    mail.setSubject(subject);
    mail.setHeader(QStringLiteral("X-Morvella-Site"), QString::fromUtf8("Hôpital Nord"));
    mail.setReplyTo(QStringLiteral("Labo Central <labo@medical.example>"));
    const QByteArray wire = mail.toBytes();

    for (const QByteArray& header : headerLines(wire))
        for (char c : header)
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << header.toStdString();
    const MailMessage back = MailMessage::fromBytes(wire);
    EXPECT_EQ(back.subject(), subject);
    EXPECT_EQ(back.header(QStringLiteral("x-morvella-site")), QString::fromUtf8("Hôpital Nord"));
    EXPECT_EQ(back.replyTo(), QStringLiteral("Labo Central <labo@medical.example>"));
}

TEST(MailMessageCompose, LineBreaksInValuesNeverMakeHeadersOfTheirOwn) {
    const QString evil = QStringLiteral("name\r\nBcc: spy@evil.test\nX-Injected: 1\r");
    MailMessage mail = simpleMail();
    mail.setSubject(evil);
    mail.setHeader(QStringLiteral("X-Name"), evil);
    mail.setFrom(QStringLiteral("\"a\r\nX-Injected: 2\" <lab@example.test>"));
    mail.addAttachment(evil + QStringLiteral(".mvz"), "data");
    const QByteArray wire = mail.toBytes();

    EXPECT_FALSE(wire.contains("\nBcc:")) << wire.toStdString();
    EXPECT_FALSE(wire.contains("\nX-Injected:")) << wire.toStdString();
    const MailMessage back = MailMessage::fromBytes(wire);
    EXPECT_FALSE(back.hasHeader(QStringLiteral("X-Injected")));
    EXPECT_FALSE(back.subject().contains(u'\n'));
    EXPECT_FALSE(back.subject().contains(u'\r'));
    EXPECT_EQ(back.envelopeRecipients(), QList<QByteArray>({"doc@medical.example"}));
    ASSERT_EQ(back.attachments().size(), 1);
    EXPECT_FALSE(back.attachments().first().name.contains(u'\n'));
}

TEST(MailMessageCompose, BadHeaderNamesAreIgnored) {
    MailMessage mail = simpleMail();
    for (const QString& name :
         {QStringLiteral(""), QStringLiteral("X Bad"), QStringLiteral("X:Bad"),
          QStringLiteral("X-\r\nBad"), QString::fromUtf8("X-Été")})
        mail.setHeader(name, QStringLiteral("value"));
    const QByteArray wire = mail.toBytes();
    EXPECT_FALSE(wire.contains("value"));
}

struct BodyCase {
    const char* name;
    QByteArray body;
    const char* encoding;
    QByteArray received;  // what the reader gets back
};

void PrintTo(const BodyCase& c, std::ostream* out) {
    *out << c.name;
}

class MailMessageBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(MailMessageBody, TravelsWithAnEncodingThatKeepsItIntact) {
    const BodyCase& c = GetParam();
    MailMessage mail = simpleMail();
    mail.setPlainTextBody(c.body, "iso-8859-1");
    const QByteArray wire = mail.toBytes();
    EXPECT_TRUE(wire.contains(QByteArray("Content-Transfer-Encoding: ") + c.encoding))
        << wire.toStdString();
    EXPECT_FALSE(hasBareLineFeed(wire));

    const MailMessage back = MailMessage::fromBytes(wire);
    EXPECT_EQ(back.plainTextBody(), c.received);
    EXPECT_EQ(back.plainTextBodyDecoded(), c.received);
    EXPECT_EQ(back.plainTextCharset(), "iso-8859-1");
}

const QByteArray kArmour =
    "#BINASCII\n0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/\n#BINASCIIEND\n";

INSTANTIATE_TEST_SUITE_P(
    Bodies, MailMessageBody,
    ::testing::Values(
        BodyCase{"ArmourLf", kArmour, "7bit", crlf(kArmour)},
        BodyCase{"ArmourCrLf", crlf(kArmour), "7bit", crlf(kArmour)},
        BodyCase{"ArmourMacCr", QByteArray(kArmour).replace('\n', '\r'), "base64",
                 QByteArray(kArmour).replace('\n', '\r')},
        BodyCase{"Latin1", "r\xE9sultat \xE9t\xE9\r\n", "base64", "r\xE9sultat \xE9t\xE9\r\n"},
        BodyCase{"Nul", QByteArray("a\0b\r\n", 5), "base64", QByteArray("a\0b\r\n", 5)},
        BodyCase{"LongLine", QByteArray(2000, 'A'), "base64", QByteArray(2000, 'A')},
        BodyCase{"LeadingDots", ".\r\n..\r\nFrom me\r\n", "7bit", ".\r\n..\r\nFrom me\r\n"},
        BodyCase{"Empty", "", "7bit", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailMessageCompose, AttachmentsAreBase64WithRfc2231NamesAndExactBytes) {
    QByteArray binary;
    for (int i = 0; i < 1000; ++i) binary.append(static_cast<char>(i % 256));
    MailMessage mail = simpleMail();
    mail.setPlainTextBody("texte\n", "us-ascii");
    mail.addAttachment(QString::fromUtf8("C:\\docs/sous/compte rendu été.mvz"), binary);
    mail.addAttachment(QStringLiteral("notes.txt"), "a\r\nb", "text/plain");
    const QByteArray wire = mail.toBytes();
    EXPECT_TRUE(wire.contains("filename*=")) << wire.toStdString();

    const MailMessage back = MailMessage::fromBytes(wire);
    EXPECT_EQ(back.plainTextBody(), "texte\r\n");
    const QList<MailAttachment> attachments = back.attachments();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].name, QString::fromUtf8("compte rendu été.mvz"));
    EXPECT_EQ(attachments[0].mimeType, "application/octet-stream");
    EXPECT_EQ(attachments[0].content, binary);
    EXPECT_EQ(attachments[1].name, QStringLiteral("notes.txt"));
    EXPECT_EQ(attachments[1].mimeType, "text/plain");
    EXPECT_EQ(attachments[1].content, "a\r\nb");
}

TEST(MailMessageCompose, BodyAndAttachmentsInAnyOrder) {
    MailMessage mail = simpleMail();
    mail.addAttachment(QStringLiteral("a.mvz"), "A");
    mail.setPlainTextBody("first\n", "us-ascii");
    mail.setPlainTextBody("second\n", "us-ascii");
    mail.addAttachment(QStringLiteral("b.mvz"), "B");

    const MailMessage back = MailMessage::fromBytes(mail.toBytes());
    EXPECT_EQ(back.plainTextBody(), "second\r\n");
    const QList<MailAttachment> attachments = back.attachments();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].name, QStringLiteral("a.mvz"));
    EXPECT_EQ(attachments[1].name, QStringLiteral("b.mvz"));
}

TEST(MailMessageCompose, AttachmentFromAFileIsNamedAfterItAndSavedBack) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("rapport.mvz"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x00\xFF\r\n\x1A", 5));
    file.close();

    MailMessage mail = simpleMail();
    ASSERT_TRUE(mail.addAttachmentFile(source));
    EXPECT_FALSE(mail.addAttachmentFile(dir.filePath(QStringLiteral("missing.mvz"))));
    const QList<MailAttachment> attachments = MailMessage::fromBytes(mail.toBytes()).attachments();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].name, QStringLiteral("rapport.mvz"));

    const QString saved = dir.filePath(QStringLiteral("saved"));
    ASSERT_TRUE(attachments[0].saveTo(saved));
    QFile back(saved);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("\x00\xFF\r\n\x1A", 5));
    EXPECT_FALSE(attachments[0].saveTo(dir.filePath(QStringLiteral("no/such/folder/file"))));
}

TEST(MailMessageEnvelope, SenderAndRecipientsAreBareAddressesAndBccStaysOffTheWire) {
    MailMessage mail;
    mail.setFrom(QStringLiteral("\"Dupont, Jean\" <jean@example.test>"));
    mail.addTo(QStringLiteral("a@example.test, \"B\" <b@example.test>"));
    mail.addTo(QStringLiteral("Team: c@example.test, A@EXAMPLE.TEST;"));
    mail.addCc(QStringLiteral("d@example.test"));
    mail.addBcc(QStringLiteral("Hidden <e@example.test>"));
    EXPECT_EQ(mail.envelopeSender(), "jean@example.test");
    const QList<QByteArray> expected{"a@example.test", "b@example.test", "c@example.test",
                                     "d@example.test", "e@example.test"};
    EXPECT_EQ(mail.envelopeRecipients(), expected);
    EXPECT_FALSE(mail.toBytes().contains("e@example.test"));

    // A received message that still shows its Bcc keeps it for the envelope only.
    const MailMessage parsed = MailMessage::fromBytes(
        "From: x@example.test\r\nTo: y@example.test\r\nBcc: z@example.test\r\n\r\nbody\r\n");
    EXPECT_EQ(parsed.envelopeRecipients(), QList<QByteArray>({"y@example.test", "z@example.test"}));
    EXPECT_FALSE(parsed.toBytes().contains("z@example.test"));
    EXPECT_EQ(MailMessage::fromBytes("Subject: none\r\n\r\n").envelopeSender(), QByteArray());
}

TEST(MailMessageValue, CopiesAreIndependent) {
    MailMessage original = simpleMail();
    original.setPlainTextBody("original\n", "us-ascii");
    MailMessage copy = original;
    copy.setSubject(QStringLiteral("changed"));
    copy.setPlainTextBody("changed\n", "us-ascii");
    copy.addAttachment(QStringLiteral("x.mvz"), "x");
    copy.addBcc(QStringLiteral("spy@example.test"));

    EXPECT_EQ(original.subject(), QStringLiteral("Message 20090305-080703-1000"));
    EXPECT_EQ(original.plainTextBody(), "original\n");
    EXPECT_TRUE(original.attachments().isEmpty());
    EXPECT_EQ(original.envelopeRecipients().size(), 1);
    EXPECT_EQ(copy.subject(), QStringLiteral("changed"));
    EXPECT_EQ(copy.attachments().size(), 1);

    MailMessage assigned;
    assigned = copy;
    copy.setSubject(QStringLiteral("again"));
    EXPECT_EQ(assigned.subject(), QStringLiteral("changed"));
}

// A message as other mailers write it: folded and encoded headers, an alternative with a
// quoted-printable plain part, and attachments named in the ways found in the wild.
const QByteArray kReceived = crlf(
    "Return-Path: <lab@example.test>\n"
    "From: =?ISO-8859-1?Q?Laboratoire_M=E9rieux?= <lab@example.test>\n"
    "To: doc@medical.example\n"
    "Reply-To: Labo <labo@medical.example>\n"
    "Subject: =?UTF-8?B?UsOpc3VsdGF0cw==?=\n"
    " suite\n"
    "X-Long: one\n"
    "\ttwo\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=\"ISO-8859-1\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "R=E9sultat =3D 4,2 mmol/l et une ligne tr=\n"
    "=E8s longue\n"
    "--inner\n"
    "Content-Type: text/html; charset=us-ascii\n"
    "\n"
    "<p>html</p>\n"
    "--inner--\n"
    "--outer\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment;\n"
    " filename*0*=UTF-8''compte%20rendu%20;\n"
    " filename*1*=%C3%A9t%C3%A9.mvz\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"=?ISO-8859-1?Q?r=E9sum=E9.pdf?=\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERg==\n"
    "--outer\n"
    "Content-Type: text/plain; name=\"notes.txt\"\n"
    "\n"
    "plain attachment\n"
    "--outer--\n");

TEST(MailMessageRead, HeadersAreFoundWithoutCaseUnfoldedAndDecoded) {
    const MailMessage mail = MailMessage::fromBytes(kReceived);
    EXPECT_EQ(mail.from(), QString::fromUtf8("Laboratoire Mérieux <lab@example.test>"));
    EXPECT_EQ(mail.header(QStringLiteral("SUBJECT")), QString::fromUtf8("Résultats suite"));
    EXPECT_EQ(mail.subject(), QString::fromUtf8("Résultats suite"));
    // Unfolding takes the line break away, not the blank that follows it.
    EXPECT_EQ(mail.header(QStringLiteral("x-long")), QStringLiteral("one\ttwo"));
    EXPECT_EQ(mail.replyTo(), QStringLiteral("Labo <labo@medical.example>"));
    EXPECT_EQ(mail.header(QStringLiteral("X-Missing")), QString());
    EXPECT_FALSE(mail.hasHeader(QStringLiteral("X-Missing")));
    EXPECT_TRUE(mail.hasHeader(QStringLiteral("return-path")));
}

TEST(MailMessageRead, PlainBodyIsThePlainAlternativeWithQuotedPrintableKept) {
    const MailMessage mail = MailMessage::fromBytes(kReceived);
    EXPECT_EQ(mail.plainTextBody(),
              crlf("R=E9sultat =3D 4,2 mmol/l et une ligne tr=\n=E8s longue"));
    EXPECT_EQ(mail.plainTextBodyDecoded(), "R\xE9sultat = 4,2 mmol/l et une ligne tr\xE8s longue");
    EXPECT_EQ(mail.plainTextCharset(), "iso-8859-1");
}

TEST(MailMessageRead, AttachmentsCarryTheirDecodedNamesAndBytes) {
    const QList<MailAttachment> attachments = MailMessage::fromBytes(kReceived).attachments();
    ASSERT_EQ(attachments.size(), 3);
    EXPECT_EQ(attachments[0].name, QString::fromUtf8("compte rendu été.mvz"));
    EXPECT_EQ(attachments[0].content, QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(attachments[1].name, QString::fromUtf8("résumé.pdf"));
    EXPECT_EQ(attachments[1].mimeType, "application/pdf");
    EXPECT_EQ(attachments[1].content, "%PDF");
    EXPECT_EQ(attachments[2].name, QStringLiteral("notes.txt"));
    EXPECT_EQ(attachments[2].content, "plain attachment");
}

TEST(MailMessageRead, MessagesWithoutStructure) {
    // No Content-Type: the whole body is the plain text.
    const MailMessage bare = MailMessage::fromBytes("Subject: x\n\nline 1\nline 2\n");
    EXPECT_EQ(bare.plainTextBody(), "line 1\nline 2\n");
    EXPECT_EQ(bare.plainTextCharset(), "");
    EXPECT_TRUE(bare.attachments().isEmpty());

    // Only HTML: no plain-text body, and the HTML is no attachment either.
    const MailMessage html =
        MailMessage::fromBytes("Subject: x\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n");
    EXPECT_EQ(html.plainTextBody(), "");
    EXPECT_TRUE(html.attachments().isEmpty());

    // A base64 plain body is decoded.
    const MailMessage base64 = MailMessage::fromBytes(
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nI0JJTkFTQ0lJ\r\n");
    EXPECT_EQ(base64.plainTextBody(), "#BINASCII");

    // No header at all: the whole text is the body.
    const MailMessage headerless = MailMessage::fromBytes("#BINASCII\r\nABC\r\n");
    EXPECT_FALSE(headerless.isNull());
    EXPECT_EQ(headerless.plainTextBody(), "#BINASCII\r\nABC\r\n");

    const MailMessage empty = MailMessage::fromBytes("");
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.header(QStringLiteral("From")), QString());
    EXPECT_EQ(empty.plainTextBody(), QByteArray());
    EXPECT_TRUE(empty.attachments().isEmpty());
    EXPECT_EQ(empty.toBytes(), QByteArray());
}

// A multipart of a text part and an attachment whose Content-Type is written as given.
QByteArray textAndAttachment(const QByteArray& contentType, const QByteArray& delimiter = "BBB") {
    return crlf("From: lab@example.test\nMIME-Version: 1.0\nContent-Type: " + contentType +
                "\n\n--" + delimiter + "\nContent-Type: text/plain\n\nhello text\n--" + delimiter +
                "\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                "filename=a.mvz\nContent-Transfer-Encoding: base64\n\nAAEC\n--" +
                delimiter + "--\n");
}

TEST(MailMessageRead, ACommentAfterAnUnquotedBoundaryIsNoPartOfIt) {
    const MailMessage plain =
        MailMessage::fromBytes(textAndAttachment("multipart/mixed; boundary=BBB"));
    ASSERT_EQ(plain.plainTextBody(), "hello text");
    ASSERT_EQ(plain.attachments().size(), 1);
    const std::pair<QByteArray, QByteArray> forms[] = {
        {"multipart/mixed; boundary=BBB (comment)", "BBB"},
        {"multipart/mixed; boundary=BBB(comment)", "BBB"},
        {"multipart/mixed; boundary=BBB (a (nested) comment) (and another)", "BBB"},
        {"multipart/mixed; boundary=BBB (comment); charset=us-ascii", "BBB"},
        {"multipart/mixed; BOUNDARY = BBB (comment)", "BBB"},
        {"multipart/mixed; name=\"x; boundary=y\"; boundary=BBB (comment)", "BBB"},
        {"multipart/mixed;\n boundary=BBB\n (comment)", "BBB"},
        // Quoted, the blank and the brackets belong to the boundary, as the delimiters say.
        {"multipart/mixed; boundary=\"BBB (comment)\"", "BBB (comment)"},
    };
    for (const auto& [form, delimiter] : forms) {
        SCOPED_TRACE(form.toStdString());
        const QByteArray bytes = textAndAttachment(form, delimiter);
        const MailMessage mail = MailMessage::fromBytes(bytes);
        EXPECT_EQ(mail.plainTextBody(), plain.plainTextBody());
        ASSERT_EQ(mail.attachments().size(), 1);
        EXPECT_EQ(mail.attachments()[0].name, QStringLiteral("a.mvz"));
        EXPECT_EQ(mail.attachments()[0].content, plain.attachments()[0].content);
        EXPECT_FALSE(mail.hasContentOutsideParts());
        EXPECT_EQ(mail.asReceived(), bytes);
    }

    // The header's name written otherwise.
    for (const char* name : {"content-type:", "CONTENT-TYPE :", "Content-Type:\t"}) {
        SCOPED_TRACE(name);
        QByteArray bytes = textAndAttachment("multipart/mixed; boundary=BBB (comment)");
        bytes.replace("Content-Type: multipart", QByteArray(name) + "multipart");
        const MailMessage mail = MailMessage::fromBytes(bytes);
        EXPECT_EQ(mail.plainTextBody(), plain.plainTextBody());
        EXPECT_EQ(mail.attachments().size(), 1);
        EXPECT_FALSE(mail.hasContentOutsideParts());
    }

    // A comment at both levels: the inner multipart is read too.
    const QByteArray nested = crlf(
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=out (o)\n\n--out\n"
        "Content-Type: multipart/alternative; boundary=in (i)\n\n--in\nContent-Type: text/plain\n\n"
        "inner text\n--in\nContent-Type: text/html\n\n<p>x</p>\n--in--\n--out--\n");
    const MailMessage inner = MailMessage::fromBytes(nested);
    EXPECT_EQ(inner.plainTextBody(), "inner text");
    EXPECT_EQ(inner.otherTextParts().size(), 1);
    EXPECT_FALSE(inner.hasContentOutsideParts());

    // Many at one level, every form of comment: each is taken out and every part found in order,
    // the parts that lay after the comments included.
    QByteArray many =
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=top\n\n--top\n"
        "Content-Type: text/plain\n\nfirst\n";
    QList<QByteArray> texts;
    for (int round = 0; round < 3; ++round)
        for (const auto& [form, delimiter] : forms) {
            if (delimiter != "BBB") continue;
            texts.append("text " + QByteArray::number(texts.size()));
            many += "--top\nContent-Type: " + form + "\n\n--BBB\nContent-Type: text/plain\n\n" +
                    texts.last() + "\n--BBB--\n";
        }
    texts.append("last");
    many += "--top\nContent-Type: text/plain\n\nlast\n--top--\n";
    const MailMessage siblings = MailMessage::fromBytes(crlf(many));
    EXPECT_EQ(siblings.plainTextBody(), "first");
    QList<QByteArray> found;
    for (const MailAttachment& part : siblings.otherTextParts()) found.append(part.content);
    EXPECT_EQ(found, texts);
    EXPECT_FALSE(siblings.hasContentOutsideParts());
}

// Whether the text reaches the reader through the body, an attachment or another text part.
bool delivers(const MailMessage& mail, const QByteArray& text) {
    if (mail.plainTextBodyDecoded().contains(text)) return true;
    for (const QList<MailAttachment>& parts : {mail.attachments(), mail.otherTextParts()})
        for (const MailAttachment& part : parts)
            if (part.content.contains(text)) return true;
    return false;
}

// Reading a boundary without its comment gives structure to what the first reading left in no
// part. That reading is taken only when every part the first reading found stays where it was;
// otherwise the first reading stands and the mail reports content in no part, so that it is
// kept whole rather than losing the text that turned into a preamble.
TEST(MailMessageRead, ABoundaryReadWithoutItsCommentMovesNoPartAlreadyFound) {
    const QByteArray head = "From: lab@example.test\nMIME-Version: 1.0\nContent-Type: ";
    const QByteArray textPart = "Content-Type: text/plain\n\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool partsTaken;
        QList<QByteArray> delivered;
    };
    const Case cases[] = {
        {"inner boundary equal to the outer one: the text would become its preamble",
         head +
             "multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; "
             "boundary=b (c)\n\nTexte important\n--b\n" +
             textPart + "second\n--b--\n",
         false,
         {"second"}},
        {"equal to the outer one, a second commented multipart after it",
         head +
             "multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; "
             "boundary=b (c)\n\nTexte important\n--b\nContent-Type: multipart/mixed; "
             "boundary=z (c)\n\n--z\n" +
             textPart + "second\n--z--\n--b--\n",
         false,
         {}},
        {"equal to the outer one, itself found only by a second reading",
         head +
             "multipart/mixed; boundary=o (o)\n\n--o\nContent-Type: multipart/mixed; "
             "boundary=o (i)\n\nTexte important\n--o\n" +
             textPart + "second\n--o--\n",
         false,
         {}},
        {"equal to the grandparent's boundary",
         head +
             "multipart/mixed; boundary=g\n\n--g\nContent-Type: multipart/mixed; "
             "boundary=p\n\n--p\nContent-Type: multipart/mixed; boundary=g (c)\n\n"
             "Texte important\n--g\n" +
             textPart + "second\n--g--\n",
         false,
         {"second"}},
        // A preamble is for readers without MIME, as in any mail.
        {"own boundary, a preamble before the parts",
         head + "multipart/mixed; boundary=b (c)\n\nThis is a multi-part message.\n--b\n" +
             textPart + "Texte important\n--b--\n",
         true,
         {"Texte important"}},
        {"a part before a commented multipart of its own boundary",
         head + "multipart/mixed; boundary=o\n\n--o\n" + textPart +
             "second\n--o\n"
             "Content-Type: multipart/alternative; boundary=i (c)\n\n--i\n" +
             textPart + "Texte important\n--i--\n--o--\n",
         true,
         {"second", "Texte important"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = crlf(c.bytes);
        const MailMessage mail = MailMessage::fromBytes(bytes);
        EXPECT_EQ(mail.hasContentOutsideParts(), !c.partsTaken);
        for (const QByteArray& text : {QByteArray("Texte important"), QByteArray("second")})
            EXPECT_EQ(delivers(mail, text), c.delivered.contains(text)) << text.toStdString();
        EXPECT_EQ(mail.asReceived(), bytes);
    }
}

TEST(MailMessageRead, ContentInNoPartIsToldAndKeptAsReceived) {
    const QByteArray head = "From: lab@example.test\r\nMIME-Version: 1.0\r\nContent-Type: ";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool outsideParts;
    };
    const Case cases[] = {
        {"boundary never appears",
         head + "multipart/mixed; boundary=\"XYZ\"\r\n\r\n#BINASCII1#ABC\r\nDEF\r\n", true},
        {"no boundary at all", head + "multipart/mixed\r\n\r\nBonjour\r\n", true},
        {"quoted boundary, delimiters without its comment",
         textAndAttachment("multipart/mixed; boundary=\"BBB (comment)\"", "BBB"), true},
        {"comment, delimiters that never appear",
         head + "multipart/mixed; boundary=BBB (comment)\r\n\r\n--CCC\r\nBonjour\r\n", true},
        {"empty multipart", head + "multipart/mixed; boundary=\"b\"\r\n\r\n--b--\r\n", true},
        {"inner multipart without parts",
         head + "multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\n"
                "texte\r\n--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n"
                "perdu\r\n--o--\r\n",
         true},
        {"no body", head + "multipart/mixed; boundary=\"b\"\r\n\r\n", false},
        {"blanks only", head + "multipart/mixed; boundary=\"b\"\r\n\r\n \r\n\t\r\n", false},
        // A preamble is for readers without MIME: mail programs show the parts.
        {"preamble and a part",
         head + "multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n--b\r\n"
                "Content-Type: text/plain\r\n\r\nhi\r\n--b--\r\n",
         false},
        {"single text part", head + "text/plain\r\n\r\nBonjour\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MailMessage mail = MailMessage::fromBytes(c.bytes);
        EXPECT_EQ(mail.hasContentOutsideParts(), c.outsideParts);
        EXPECT_EQ(mail.asReceived(), c.bytes);
    }

    // Changed here, the message is no longer what was received.
    MailMessage changed = MailMessage::fromBytes(cases[0].bytes);
    changed.setSubject(QStringLiteral("x"));
    EXPECT_EQ(changed.asReceived(), changed.toBytes());
    const MailMessage composed;
    EXPECT_EQ(composed.asReceived(), composed.toBytes());
}

}  // namespace
