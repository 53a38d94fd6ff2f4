// Mails whose MIME structure yields no part for what they carry (a boundary that never appears, a
// boundary followed by a comment, an empty multipart), fetched from a scripted POP3 server: each
// is delivered or kept whole in the error folder before it leaves the server, never deleted with
// nothing written.
#include <gtest/gtest.h>

#include "incoming/ReceptionRun.h"
#include "support/ReceptionKit.h"

using namespace reception_kit;

namespace {

QByteArray crlf(QByteArray text) {
    return text.replace("\r\n", "\n").replace("\n", "\r\n");
}

const QByteArray kHeaders =
    "From: labo@medical.morvella.example\r\nTo: dest@medical.morvella.example\r\n"
    "Reply-To: labo@lab.example\r\nSubject: Resultats\r\nMIME-Version: 1.0\r\n";

QByteArray mixed(const QByteArray& contentType, const QByteArray& body) {
    return kHeaders + "Content-Type: " + contentType + "\r\n\r\n" + body;
}

QByteArray part(const QByteArray& headers, const QByteArray& content) {
    return headers + "\r\n\r\n" + content + "\r\n";
}

class MimeWithoutPartsTest : public ::testing::Test {
protected:
    MimeWithoutPartsTest() {
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(server.port());
        gateway.app().settings().fpop3 = "127.0.0.1";
        gateway.app().settings().fcomptepop3 = "dest";
        gateway.app().settings().fpassword = "secret";
    }

    QByteArray armour(const QByteArray& text) { return crlf(gateway.encrypt(text)); }
    QByteArray container(const QString& name, const QByteArray& content) {
        return gateway.pack(name, content).toBase64();
    }
    QByteArray inReception(const QString& name) const { return readFile(gateway.reception(name)); }
    QByteArray inErrorFolder(const QString& name) const {
        return readFile(gateway.errorFolder() + '/' + name);
    }
    QList<QByteArray> loggedFor(const QString& stamp) const {
        QList<QByteArray> lines;
        for (const QByteArray& line : gateway.logMessages())
            if (line.contains(stamp.toUtf8())) lines << line;
        return lines;
    }

    FixedClock clock{QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2))};
    ScopedClock scoped{clock};
    Gateway gateway;
    FakePop3Server server;
};

TEST_F(MimeWithoutPartsTest, NoMailLeavesTheServerWithNothingWritten) {
    struct Case {
        const char* name;
        QByteArray mail;
        QByteArray document;  // the document delivered, "" for none
        bool container;       // the attachment's container folder is delivered
        bool keptWhole;       // the mail is in the error folder as fetched
    };
    const QList<Case> cases = {
        {"boundary never appears, armoured text",
         mixed("multipart/mixed; boundary=\"XYZ\"", armour("secret\n")), "", false, true},
        {"boundary never appears, clear text",
         mixed("multipart/mixed; boundary=\"XYZ\"", "Bonjour, voici le compte rendu.\r\n"), "",
         false, true},
        {"multipart without a boundary",
         mixed("multipart/mixed", "Bonjour, voici le compte rendu.\r\n"), "", false, true},
        // RFC 2045: the comment is no part of the boundary.
        {"boundary followed by a comment",
         mixed("multipart/mixed; boundary=BBB (comment)",
               "--BBB\r\n" + part("Content-Type: text/plain", armour("avec commentaire\n")) +
                   "--BBB\r\n" +
                   part("Content-Type: application/octet-stream\r\n"
                        "Content-Disposition: attachment; filename=\"cr.txt.mvz\"\r\n"
                        "Content-Transfer-Encoding: base64",
                        container("cr.txt", "compte rendu")) +
                   "--BBB--\r\n"),
         "avec commentaire\r", true, false},
        {"empty multipart", mixed("multipart/mixed; boundary=\"b\"", "--b--\r\n"), "", false, true},
        {"inner multipart whose boundary never appears",
         mixed("multipart/mixed; boundary=\"o\"",
               "--o\r\n" + part("Content-Type: text/plain", armour("externe\n")) + "--o\r\n" +
                   part("Content-Type: multipart/alternative; boundary=\"in\"",
                        "Note libre sans partie") +
                   "--o--\r\n"),
         "externe\r", false, true},
        // Read without its comment, the inner boundary would take the outer one's delimiters
        // and the note before them would become a preamble.
        {"inner boundary equal to the outer one but for a comment",
         mixed("multipart/mixed; boundary=b",
               "--b\r\n" +
                   part("Content-Type: multipart/mixed; boundary=b (c)", "Note libre importante") +
                   "--b\r\n" + part("Content-Type: text/plain", armour("externe\n")) + "--b--\r\n"),
         "externe\r", false, true},
        // Nothing at all to keep: as a blank body, nothing is written or logged.
        {"multipart with no body", mixed("multipart/mixed; boundary=\"b\"", ""), "", false, false},
    };
    // Fetched from the highest number down: the first case is fetched first.
    for (const Case& c : cases) server.mailbox.prepend(c.mail);
    ASSERT_TRUE(runReception(gateway.app()));

    EXPECT_TRUE(server.mailbox.isEmpty()) << "every mail leaves the server";
    int delivered = 0;
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString stamp = "20140305-090702-" + QString::number(1000 + i);
        const QList<QByteArray> lines = loggedFor(stamp);
        EXPECT_EQ(inReception(stamp + ".txt"), c.document) << lines.join('\n').toStdString();
        EXPECT_EQ(inReception(stamp + ".f0/cr.txt"), c.container ? "compte rendu" : "");
        const QString copy = stamp + ".eml";
        if (c.keptWhole) {
            EXPECT_EQ(inErrorFolder(copy), c.mail);
            EXPECT_TRUE(lines.contains("RECEPTION ERR MIME\t\t" + copy.toUtf8() + "\tlabo"))
                << lines.join('\n').toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(gateway.errorFolder() + '/' + copy));
        }
        const bool deliveredHere = !c.document.isEmpty();
        delivered += deliveredHere ? 1 : 0;
        EXPECT_EQ(lines.contains("RECEPTION\t\t" + stamp.toUtf8() + "\tlabo"), deliveredHere);
        if (!c.keptWhole && !deliveredHere) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
    }
    EXPECT_EQ(gateway.app().status().receiveCount(), delivered);
}

}  // namespace
