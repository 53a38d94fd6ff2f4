// Monitoring requests: recognised before anything else, answered with a well-formed MONITORACK
// file named by the message's stamp, or discarded when monitoring is not allowed.
#include <gtest/gtest.h>

#include "incoming/MonitoringReply.h"
#include "incoming/ReceptionRun.h"
#include "support/IntakeFixture.h"

using namespace reception_kit;

namespace {

// Each test passes a composed mail to handle(), whose result tells whether the message may leave
// the server, then checks the log, the folders and the answer file.
class MonitoringReplyTest : public IntakeFixture {
protected:
    // The answer file bears the bare stamp as its name, with no extension, so a test can find it
    // from the clock's time and the message serial alone.
    QByteArray reply(const QString& stamp) const {
        return readFile(gateway.path("emission/Monitoring/" + stamp));
    }
};

TEST(MonitoringRequest, IsABodyUnder10000BytesHoldingTheMarkerInAnyCase) {
    const QByteArray marker = "<monitorreq><reqid>";
    // The marker is 19 bytes long, so 9980 bytes of padding give a body of 9999, the longest one
    // accepted; one more byte reaches 10000 and the body is no longer a request.
    EXPECT_TRUE(MonitoringReply::isRequest(marker + QByteArray(9999 - marker.size(), 'x')));
    EXPECT_FALSE(MonitoringReply::isRequest(marker + QByteArray(10000 - marker.size(), 'x')));
    // The two tags must touch: a single space between them is enough to make this an ordinary
    // message.
    EXPECT_FALSE(MonitoringReply::isRequest("<MONITORREQ> <REQID>"));
    // A request inside a comment is none, whatever stands around it.
    EXPECT_FALSE(MonitoringReply::isRequest("<!-- <MONITORREQ><REQID>1</REQID></MONITORREQ> -->"));
    EXPECT_FALSE(MonitoringReply::isRequest("Texte <!-- ancien <monitorreq><reqid>1 --> fin"));
    // A comment hides only what it encloses, so the marker that follows it still counts.
    EXPECT_TRUE(MonitoringReply::isRequest("<!-- x --><MONITORREQ><REQID>1</REQID></MONITORREQ>"));
}

TEST_F(MonitoringReplyTest, AllowedRequestIsLoggedAndAnsweredWithEscapedValues) {
    app().settings().fmonitoringOK = true;
    app().settings().fFxNevora = true;  // a request comes first, whatever the mode
    // The two totals differ so that an answer with sent and received swapped would fail the
    // comparison below.
    app().status().setSentCount(4);
    app().status().setReceiveCount(2);
    app().settings().fdefaultKey = "labo";
    app().status().setStartTime(QDateTime(QDate(2014, 3, 1), QTime(8, 0, 0)));
    // The body is deliberately untidy: REQID is closed in another case, the values hold a raw
    // ampersand and angle brackets, and text follows the last tag. The time stamp must still be
    // read as T<1>, up to its own closing tag.
    const QByteArray body =
        "<MONITORREQ><REQID>4&2</reqid><REQTIMESTAMP>T<1></REQTIMESTAMP></MONITORREQ> #BINASCII";
    ASSERT_TRUE(handle(composeMail(body)));

    // The log line carries the values as they were received; only the XML answer escapes them, 4&2
    // becoming 4&amp;2.
    EXPECT_TRUE(gateway.logged("MONITORING REQ\t4&2\tT<1>\tOK\t"));
    // The whole file is compared, so the order of the elements and the date format are fixed too.
    // STATSITE takes the default key set above.
    EXPECT_EQ(reply(kStamp),
              "<?xml version=\"1.0\"?><MONITORACK><REQID>4&amp;2</REQID><REQTIMESTAMP>T&lt;1&gt;"
              "</REQTIMESTAMP><IDENT>RerOzaviv</IDENT><APP>Rerozaviv " +
                  App::ShortVersion().toUtf8() +
                  "</APP><LOCALTIME>2014-03-05 09:07:02</LOCALTIME><UPTIMESTAMP>2014-03-01 "
                  "08:00:00</UPTIMESTAMP><TOTALCRYPTSENT>4</TOTALCRYPTSENT><TOTALCRYPTRECEIVE>2"
                  "</TOTALCRYPTRECEIVE><STATSITE>labo</STATSITE></MONITORACK>");
    // Not a received document: nothing in the reception folder, nothing counted.
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    // Still the 2 set before the request, which is also the total the answer reports.
    EXPECT_EQ(app().status().receiveCount(), 2);
}

TEST_F(MonitoringReplyTest, MissingTimeStampGivesAnEmptyElementAndTheSerialOfTheMessage) {
    app().settings().fmonitoringOK = true;
    // The serial ends the stamp, so 1002 names the answer file, and handling the request moves the
    // counter on to 1003 for the next message.
    ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1002;
    ASSERT_TRUE(handle(composeMail("<MONITORREQ><REQID>9</REQID></MONITORREQ>")));
    EXPECT_TRUE(reply("20140305-090702-1002").contains("<REQTIMESTAMP></REQTIMESTAMP>"));
    EXPECT_EQ(ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop, 1003);
}

TEST_F(MonitoringReplyTest, RequestNotAllowedIsDiscardedAndStillDeleted) {
    // Monitoring is left at its default here, which refuses. The request has no closing MONITORREQ
    // tag and is recognised all the same, since the opening marker is enough.
    ASSERT_TRUE(handle(composeMail("<MONITORREQ><REQID>1</REQID>")));
    EXPECT_TRUE(gateway.logged("MONITORING REQ\tDISCARD\t"));
    // A discarded request does not even create the Monitoring folder.
    EXPECT_FALSE(QFileInfo::exists(gateway.path("emission/Monitoring")));
}

TEST_F(MonitoringReplyTest, UnsetEmissionFolderLeavesTheRequestOnTheServer) {
    app().settings().fmonitoringOK = true;
    // With no emission folder there is nowhere to write the answer, so handle() returns false and
    // the request can be taken up again later.
    app().settings().fTxFolderItems.clear();
    EXPECT_FALSE(handle(composeMail("<MONITORREQ><REQID>1</REQID>")));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 1);
}

TEST_F(MonitoringReplyTest, NevoraModeHandsOtherMessagesToTheNevoraReception) {
    app().settings().fFxNevora = true;
    // An ordinary encrypted mail names no Nevora sender: kept whole, then deleted.
    EXPECT_TRUE(handle(composeMail(gateway.encrypt("texte\n"))));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR NEVORA\t"), 1);
    // The Nevora reception takes the mail over entirely: the ordinary decryption is not tried and
    // leaves no error line of its own.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR DECRYPT"), 0);
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    EXPECT_EQ(entries(gateway.errorFolder()), QStringList{QString(kStamp) + ".eml"});
}

// A request is read from its body alone: a container or any other attachment it carries is kept
// with the whole message, answered or not, before the message leaves the server.
TEST_F(MonitoringReplyTest, WhatARequestCarriesBesidesItsBodyIsKeptWhole) {
    const QByteArray body = "<MONITORREQ><REQID>7</REQID></MONITORREQ>";
    const QByteArray container = gateway.pack("cr.pdf", "%PDF-1.4 binaire");
    struct Case {
        const char* name;
        bool allowed;
        QList<std::pair<QString, QByteArray>> attachments;
        bool errorFolderUsable;
    };
    const QList<Case> cases = {
        {"answered, with a container and a file",
         true,
         {{"cr.pdf.mvz", container}, {"note.pdf", "%PDF note"}},
         true},
        {"discarded, with a container", false, {{"cr.pdf.mvz", container}}, true},
        {"answered, nothing besides its body", true, {}, true},
        {"error folder unusable", true, {{"cr.pdf.mvz", container}}, false},
    };
    // Read once, before the loop changes fPepinFolder, so that each row checks the usable folder,
    // even the row whose setting points to an absent path.
    const QString errorFolder = gateway.errorFolder();
    // Follows the serials of the handled messages, 1000 to 1003. The refused row comes last, so no
    // later stamp depends on whether a refusal uses up a serial.
    int serial = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString stamp = "20140305-090702-" + QString::number(serial++);
        const QString copy = stamp + ".eml";
        app().settings().fmonitoringOK = c.allowed;
        app().settings().fPepinFolder = c.errorFolderUsable ? errorFolder : gateway.path("absent");
        const MailMessage mail = composeMail(body, {}, c.attachments);
        const bool deleted = handle(mail);
        // Permission to answer plays no part here: the discarded request also returns true, once
        // its container is kept.
        EXPECT_EQ(deleted, c.errorFolderUsable);
        // Answered only when the message may leave the server.
        EXPECT_EQ(QFileInfo::exists(gateway.path("emission/Monitoring/" + stamp)),
                  c.allowed && deleted);
        // A copy needs both conditions: the third row is deleted but carries nothing to keep, and
        // the fourth has an attachment but stays on the server.
        const bool keptWhole = deleted && !c.attachments.isEmpty();
        EXPECT_EQ(QFileInfo::exists(errorFolder + '/' + copy), keptWhole);
        EXPECT_EQ(gateway.logged("RECEPTION ERR MONITORING\t\t" + copy.toUtf8() + '\t'), keptWhole);
        if (keptWhole) {
            EXPECT_EQ(inErrorFolder(copy), mail.toBytes()) << "as fetched";
        }
    }
    // Nothing else is kept beside the copies.
    EXPECT_EQ(entries(errorFolder).join(' ').toStdString(),
              "20140305-090702-1000.eml 20140305-090702-1001.eml");
    // The containers are not unpacked into the reception folder, even when the request is
    // answered.
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
}

}  // namespace
