/*
 * Runs the SMTP client against scripted servers on the local machine and checks what it sends and
 * what it reports. A test first writes the server's side as a chain of lines to say and commands
 * to expect, then queues mail or opens a session and lets the event loop run. The fixture turns
 * the client's signals into strings in one shared list; tests wait for a string to appear there
 * and often compare the whole list, so that order and repeats count too. Later fixtures add a test
 * certificate, and then trust in it, for the STARTTLS cases.
 */
#include <gtest/gtest.h>

#include <QSslConfiguration>

#include "../support/MailPeers.h"
#include "Clock.h"
#include "SmtpClient.h"

using namespace MailPeers;

namespace {

const QByteArray kUser = "tim";
const QByteArray kPassword = "tanstaaftanstaaf";  // RFC 2195's example secret

MailMessage makeMail(const QString& subject, const QByteArray& body = "Hello\n") {
    MailMessage mail;
    mail.setFrom(QStringLiteral("Lab <lab@example.test>"));
    mail.addTo(QStringLiteral("doc@example.test"));
    mail.setSubject(subject);
    mail.setPlainTextBody(body, "us-ascii");
    return mail;
}

// Scripts the opening of a session. The greeting has two lines, which the client must join into
// "smtp.test ESMTP ready", the text the tests look for. Extension lines carry a dash after the
// code and the closing 8BITMIME line a space, so the reply ends properly even when no extensions
// are passed. The script is returned for further steps.
PeerScript& greetAndHello(PeerScript& script, const QList<QByteArray>& extensions = {}) {
    script.say("220-smtp.test ESMTP").say("220 ready").expect("EHLO ");
    script.say("250-smtp.test hello");
    for (const QByteArray& extension : extensions) script.say("250-" + extension);
    return script.say("250 8BITMIME");
}

// Scripts one accepted mail, from the sender to the reply after its data. QUIT is left out, so
// that a caller can chain another mail or add the QUIT itself.
PeerScript& transaction(PeerScript& script, const QByteArray& recipient = "doc@example.test") {
    return script.expect("MAIL FROM:<lab@example.test>")
        .say("250 2.1.0 ok")
        .expect("RCPT TO:<" + recipient + ">")
        .say("250 2.1.5 ok")
        .expect("DATA")
        .say("354 go ahead")
        .expectData()
        .say("250 2.0.0 queued");
}

// Reverses the dot-stuffing of a DATA block (CR LF line ends).
QByteArray unstuffed(const QByteArray& block) {
    // Splitting at LF leaves the CR on each line. A blank line of the mail is thus "\r" and is
    // kept; the empty piece skipped below is the one after the last LF, which would otherwise add
    // a line.
    QByteArray out;
    for (const QByteArray& line : block.split('\n')) {
        if (line.isEmpty()) continue;
        // Takes off one dot only: "...two" becomes "..two", and a line that was a single dot comes
        // back from "..".
        out.append(line.startsWith('.') ? line.mid(1) : line);
        out.append('\n');
    }
    return out;
}

// Holds one scripted server, one client aimed at it and the list of events. Qt runs the slots of a
// signal in the order they were connected, so the recording slots made in SetUp run before any
// slot a test adds: a handler already finds its own event in the list.
class SmtpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // port nobody listens on.
        ASSERT_TRUE(peer.isListening());
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(peer.port());
        QObject::connect(&client, &SmtpClient::ConnectionEstablished, &client,
                         [this](const QString& greeting) { events << "connected:" + greeting; });
        QObject::connect(&client, &SmtpClient::MessageSent, &client,
                         [this](const MailMessage& mail) { events << "sent:" + mail.subject(); });
        QObject::connect(
            &client, &SmtpClient::ServerError, &client,
            [this](int code, const QString& text, const MailMessage& mail) {
                // The two texts go in with a single arg() call, so a percent sign in the server's
                // reply is not taken for the next placeholder. A 550 for the mail S1 reads
                // "refused:550:<text>:S1".
                events << QStringLiteral("refused:%1:%2:%3").arg(code).arg(text, mail.subject());
            });
        QObject::connect(&client, &SmtpClient::Error, &client,
                         [this](int code) { events << QStringLiteral("error:%1").arg(code); });
        QObject::connect(&client, &SmtpClient::MailSent, &client, [this] { events << "done"; });
        QObject::connect(&client, &SmtpClient::SessionReady, &client,
                         [this] { events << "ready"; });
    }

    // Waits until an event with this prefix is in the list, and is satisfied at once by one
    // recorded earlier. To wait for a second event of the same kind, count the entries or clear
    // the list first.
    bool waitForEvent(const QString& prefix, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                return std::any_of(events.begin(), events.end(),
                                   [&](const QString& event) { return event.startsWith(prefix); });
            },
            timeoutMs);
    }

    ScriptedPeer peer;
    SmtpClient client;
    QStringList events;
};

TEST_F(SmtpClientTest, SendsWithMultiLineRepliesAndDotStuffingThenQuits) {
    // The script ends with QUIT, so it counts as finished only once the client has taken its
    // leave; the mismatches are read after that.
    transaction(greetAndHello(peer.script(), {"PIPELINING", "SIZE 10240000"})).expect("QUIT");
    const MailMessage mail = makeMail(QStringLiteral("S1"), "first\n.\n.dot\n..two\nlast\n");
    client.appendMessage(mail);
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"));
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "sent:S1", "done"}));
    client.disconnectFromServer();
    ASSERT_TRUE(waitUntil([&] { return peer.finishedScripts() == 1; }));
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();

    ASSERT_EQ(peer.dataBlocks().size(), 1);
    const QByteArray block = peer.dataBlocks().first();
    // Each line that starts with a dot has gained one: "." is sent as "..", ".dot" as "..dot" and
    // "..two" as "...two". Unstuffing the block must then give back the mail's own bytes.
    EXPECT_TRUE(block.contains("\r\n..\r\n..dot\r\n...two\r\nlast\r\n")) << block.toStdString();
    EXPECT_EQ(unstuffed(block).toStdString(), mail.toBytes().toStdString());
    EXPECT_EQ(client.queuedCount(), 0);
    // Leaves time for stragglers: disconnecting after the queue has ended must not add an event to
    // the three.
    settle();
    EXPECT_EQ(events.size(), 3);
}

// A server offering SIZE is told each mail's size as its DATA section counts it, and its limit
// is there to read once the session is ready; without SIZE, or with no fixed limit, nothing is.
TEST_F(SmtpClientTest, SizeOfferedIsReadAndEveryMailGivesItsSize) {
    // The limit and the offer are separate answers: a bare SIZE or SIZE 0 gives no limit, yet the
    // mail's size must still be sent.
    struct Case {
        QList<QByteArray> extensions;
        std::optional<qint64> limit;
        bool offered;
    };
    const Case cases[] = {
        {{"SIZE 100000"}, 100000, true},
        {{"SIZE"}, std::nullopt, true},
        {{"SIZE 0"}, std::nullopt, true},
        {{"PIPELINING"}, std::nullopt, false},
    };
    const MailMessage mail = makeMail(QStringLiteral("S1"), "first\n.dot\nlast\n");
    // Must count the mail as it travels, with the extra dot that ".dot" gains; the last check of
    // the loop compares it with the length of the block received.
    const qint64 size = SmtpClient::wireSize(mail);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions.first().toStdString());
        // Each round has its own server, while the fixture's client is used again: it must forget
        // the limit and the offer of the server before.
        ScriptedPeer server;
        client.setPort(server.port());
        // Without this the "ready" and "done" of the previous round would satisfy the waits below
        // at once.
        events.clear();
        PeerScript& script = greetAndHello(server.script(), c.extensions);
        script
            .expect("MAIL FROM:<lab@example.test>" +
                    (c.offered ? " SIZE=" + QByteArray::number(size) : QByteArray()))
            .say("250 2.1.0 ok")
            .expect("RCPT TO:<doc@example.test>")
            .say("250 2.1.5 ok")
            .expect("DATA")
            .say("354 go ahead")
            .expectData()
            .say("250 2.0.0 queued")
            .expect("QUIT");
        client.openSession();
        ASSERT_TRUE(waitForEvent("ready")) << events.join('|').toStdString();
        EXPECT_EQ(client.sizeLimit(), c.limit);
        EXPECT_EQ(client.offersSize(), c.offered);
        client.appendMessage(mail);
        client.sendMail();
        ASSERT_TRUE(waitForEvent("done")) << events.join('|').toStdString();
        // Ends this session, so that the next round connects to its own server and does not go on
        // with this one.
        client.disconnectFromServer();
        ASSERT_TRUE(waitUntil([&] { return server.finishedScripts() == 1; }));
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
        // expect() is satisfied by the start of a command, as the bare "EHLO " shows, so it would
        // let an unwanted SIZE= pass. The received line is therefore compared in full; index 0 is
        // the EHLO, index 1 the MAIL.
        EXPECT_EQ(server.lines().value(1),
                  "MAIL FROM:<lab@example.test>" +
                      (c.offered ? " SIZE=" + QByteArray::number(size) : QByteArray()));
        ASSERT_EQ(server.dataBlocks().size(), 1);
        EXPECT_EQ(server.dataBlocks().first().size(), size);
    }
}

// One login mechanism: what the server offers and the dialogue that must follow. The name becomes
// part of the test's name, so it has to be unique and made of letters, digits or underscores.
struct AuthCase {
    const char* name;
    QList<QByteArray> extensions;
    std::function<void(PeerScript&)> exchange;
};

class SmtpAuthTest : public SmtpClientTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(SmtpAuthTest, LogsInWithTheOfferedMechanism) {
    // The login steps are put between the hello and the mail, so a client that sent MAIL before
    // logging in would cause a mismatch.
    PeerScript& script = greetAndHello(peer.script(), GetParam().extensions);
    GetParam().exchange(script);
    transaction(script);
    client.setUsername(QString::fromLatin1(kUser));
    client.setPassword(QString::fromLatin1(kPassword));
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done")) << events.join('|').toStdString();
    // No "ready" here: sending queued mail logs in without announcing the session, which
    // openSession() does.
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "sent:S1", "done"}));
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    // Holds for Plain and Login because the password travels in base64, and for CRAM-MD5 because
    // only a digest of it is sent.
    EXPECT_FALSE(peer.receivedAnywhere(kPassword));
}

// The digest is keyed with the password and taken over the challenge, so challenge, user, password
// and answer have to change together. The challenge is encoded when it is scripted; the answer is
// already in the form in which it is sent.
const QByteArray kCramChallenge = "<1896.697170952@postoffice.reston.mci.net>";
// RFC 2195's example: user tim, secret tanstaafl.
const QByteArray kCramAnswer = "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw";

void plainExchange(PeerScript& s) {
    // The single characters '\0' add real zero bytes, where a "\0" literal would add nothing. The
    // encoded message is an empty first field, the user and the password: 1 + 3 + 1 + 16 = 21
    // bytes. It goes on the AUTH line itself, without a 334 in between.
    s.expect("AUTH PLAIN " + ('\0' + kUser + '\0' + kPassword).toBase64()).say("235 2.7.0 ok");
}
// User and password go out as two separate base64 lines, each after a 334 from the server.
void loginExchange(PeerScript& s) {
    s.expect("AUTH LOGIN")
        .say("334 VXNlcm5hbWU6")
        .expect(kUser.toBase64())
        .say("334 UGFzc3dvcmQ6")
        .expect(kPassword.toBase64())
        .say("235 2.7.0 ok");
}
void cramExchange(PeerScript& s) {
    s.expect("AUTH CRAM-MD5")
        .say("334 " + kCramChallenge.toBase64())
        .expect(kCramAnswer)
        .say("235 2.7.0 ok");
}

// The old "AUTH=LOGIN" spelling must be understood but answered with the ordinary AUTH LOGIN
// command. In the last case CRAM-MD5 is offered last and still chosen, so the client goes by its
// own preference and not by the server's order.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SmtpAuthTest,
    ::testing::Values(AuthCase{"Plain", {"AUTH PLAIN"}, plainExchange},
                      AuthCase{"Login", {"AUTH LOGIN"}, loginExchange},
                      AuthCase{"OldStyleLogin", {"AUTH=LOGIN"}, loginExchange},
                      AuthCase{"CramMd5", {"AUTH CRAM-MD5"}, cramExchange},
                      // Without TLS, the mechanism that keeps the password off the wire wins.
                      AuthCase{
                          "CramPreferredInPlainText", {"AUTH LOGIN PLAIN CRAM-MD5"}, cramExchange}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

// A refused login concerns the whole queue: each mail is reported with the server's reply, no MAIL
// is tried, and a single "done" closes the round.
TEST_F(SmtpClientTest, RefusedLoginRefusesTheQueueAndStillEndsIt) {
    greetAndHello(peer.script(), {"AUTH PLAIN"})
        .expect("AUTH PLAIN")
        .say("535 5.7.8 Error: authentication failed")
        .expect("QUIT");
    client.setUsername(QString::fromLatin1(kUser));
    client.setPassword(QString::fromLatin1(kPassword));
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.appendMessage(makeMail(QStringLiteral("S2")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"));
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready",
                                   "refused:535:5.7.8 Error: authentication failed:S1",
                                   "refused:535:5.7.8 Error: authentication failed:S2", "done"}));
    EXPECT_FALSE(events.join('|').contains(QString::fromLatin1(kPassword)));
    // The test never calls disconnectFromServer(), so the QUIT that finishes the script is the
    // client's own doing after the refusal.
    EXPECT_TRUE(waitUntil([&] { return peer.finishedScripts() == 1; }));
}

// A session opened before any mail is made: ready once through the login, then the mail made
// after it goes on that same session.
TEST_F(SmtpClientTest, OpenedSessionIsReadyAfterTheLoginAndCarriesTheMailMadeThen) {
    PeerScript& script = greetAndHello(peer.script(), {"AUTH PLAIN"});
    plainExchange(script);
    transaction(script).expect("QUIT");
    client.setUsername(QString::fromLatin1(kUser));
    client.setPassword(QString::fromLatin1(kPassword));
    client.openSession();
    // The call only starts the session; greeting, hello and login need the event loop before it
    // can be ready.
    EXPECT_FALSE(client.sessionReady());

    ASSERT_TRUE(waitForEvent("ready")) << events.join('|').toStdString();
    EXPECT_TRUE(client.sessionReady());
    // Time for a repeated "ready" to show up, or for a "done" though no mail was queued.
    settle();
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "ready"}));
    // Asked again while ready: at once, on the same session.
    client.openSession();
    // Counts the entries because waitForEvent("ready") would be content with the first one.
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("ready")) == 2; }));

    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();
    ASSERT_TRUE(waitForEvent("done")) << events.join('|').toStdString();
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "ready", "ready", "sent:S1",
                                   "done"}));
    client.disconnectFromServer();
    ASSERT_TRUE(waitUntil([&] { return peer.finishedScripts() == 1; }));
    // One connection in all: neither the second openSession() nor the mail opened another.
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
}

struct UnreadyCase {
    const char* name;
    std::function<void(PeerScript&)> script;
    int code;             // the Error() expected
    const char* because;  // what lastErrorString() holds
};

class SmtpUnreadySessionTest : public SmtpClientTest,
                               public ::testing::WithParamInterface<UnreadyCase> {};

// A session that fails before its login is through is never ready: one Error(), the server's
// words or the failure in lastErrorString(), and no MailSent() since no mail was queued.
TEST_P(SmtpUnreadySessionTest, SessionFailingBeforeTheLoginIsAnErrorNeverReady) {
    GetParam().script(peer.script());
    client.setUsername(QString::fromLatin1(kUser));
    client.setPassword(QString::fromLatin1(kPassword));
    // Short, so that the silent server fails quickly. The settle(400) below outlasts it: a
    // watchdog left running after the first error would fire in that time and show as a second
    // one.
    client.setTimeoutMs(300);
    client.openSession();

    ASSERT_TRUE(waitForEvent("error:")) << events.join('|').toStdString();
    settle(400);
    EXPECT_FALSE(events.contains(QStringLiteral("ready"))) << events.join('|').toStdString();
    EXPECT_FALSE(events.contains(QStringLiteral("done"))) << events.join('|').toStdString();
    // The filter is case-sensitive, so "Error:" inside a server's text does not match; comparing
    // with a list of one also demands that the error came once.
    EXPECT_EQ(events.filter(QStringLiteral("error:")),
              QStringList{QStringLiteral("error:%1").arg(GetParam().code)});
    EXPECT_EQ(client.lastErrorCode(), GetParam().code);
    EXPECT_TRUE(client.lastErrorString().contains(QString::fromLatin1(GetParam().because)))
        << client.lastErrorString().toStdString();
    EXPECT_FALSE(client.sessionReady());
    EXPECT_FALSE(peer.received("MAIL"));
}

// The failures run from the greeting to the login. A 421 followed by a hang-up counts as a
// negative reply with the server's words, while a cut without any reply counts as a closed
// connection: what came first decides the code.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheLogin, SmtpUnreadySessionTest,
    ::testing::Values(
        UnreadyCase{"RefusedGreeting", [](PeerScript& s) { s.say("554 5.3.2 no service"); },
                    MailError::NegativeReply, "5.3.2 no service"},
        UnreadyCase{"RefusedHello",
                    [](PeerScript& s) { s.say("220 ready").expect("EHLO ").say("550 go away"); },
                    MailError::NegativeReply, "go away"},
        UnreadyCase{"RefusedLogin",
                    [](PeerScript& s) {
                        greetAndHello(s, {"AUTH PLAIN"})
                            .expect("AUTH PLAIN")
                            .say("535 5.7.8 Error: authentication failed");
                    },
                    MailError::NegativeReply, "5.7.8 Error: authentication failed"},
        UnreadyCase{"ClosingAtTheGreeting", [](PeerScript& s) { s.say("421 4.3.2 busy").hangUp(); },
                    MailError::NegativeReply, "4.3.2 busy"},
        UnreadyCase{"CutAfterTheGreeting",
                    [](PeerScript& s) { s.say("220 ready").expect("EHLO ").hangUp(); },
                    MailError::ConnectionClosed, ""},
        UnreadyCase{"SilentServer", [](PeerScript&) {}, MailError::TimedOut, "no reply"}),
    [](const ::testing::TestParamInfo<UnreadyCase>& info) { return info.param.name; });

// The server has already accepted the sender when it turns the recipient down, so RSET must clear
// that half-made transaction before the next MAIL. S2 then goes out on the same session.
TEST_F(SmtpClientTest, RefusedRecipientIsReportedAndTheQueueGoesOn) {
    PeerScript& script = greetAndHello(peer.script());
    script.expect("MAIL FROM:<lab@example.test>")
        .say("250 ok")
        .expect("RCPT TO:<doc@example.test>")
        .say("550 5.1.1 <doc@example.test>: Recipient address rejected")
        .expect("RSET")
        .say("250 ok");
    transaction(script);
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.appendMessage(makeMail(QStringLiteral("S2")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"));
    EXPECT_EQ(events,
              QStringList({"connected:smtp.test ESMTP ready",
                           "refused:550:5.1.1 <doc@example.test>: Recipient address rejected:S1",
                           "sent:S2", "done"}));
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
}

// A 421 means the server is leaving, so S2 is refused with the same words without being tried, and
// no RSET follows.
TEST_F(SmtpClientTest, ServerClosingTheSessionRefusesWhatIsLeftAndEndsTheQueue) {
    greetAndHello(peer.script())
        .expect("MAIL FROM:")
        .say("250 ok")
        .expect("RCPT TO:")
        .say("421 4.4.2 smtp.test closing transmission channel")
        .hangUp();
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.appendMessage(makeMail(QStringLiteral("S2")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"));
    // Gives the hang-up time to be noticed: after the 421 it must not add an Error of its own.
    settle();
    const QString refusal =
        QStringLiteral("refused:421:4.4.2 smtp.test closing transmission channel:");
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", refusal + "S1",
                                   refusal + "S2", "done"}));
}

// The reply after the data ends the transaction on the server whatever it says, so the script has
// no RSET here, unlike after a refused recipient.
TEST_F(SmtpClientTest, RefusalAfterTheDataIsReportedForThatMail) {
    greetAndHello(peer.script())
        .expect("MAIL FROM:")
        .say("250 ok")
        .expect("RCPT TO:")
        .say("250 ok")
        .expect("DATA")
        .say("354 go ahead")
        .expectData()
        .say("554 5.7.1 message content rejected");
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"));
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready",
                                   "refused:554:5.7.1 message content rejected:S1", "done"}));
}

TEST_F(SmtpClientTest, ConnectionDroppedDuringDataIsAnErrorWithoutMailSent) {
    greetAndHello(peer.script())
        .expect("MAIL FROM:")
        .say("250 ok")
        .expect("RCPT TO:")
        .say("250 ok")
        .expect("DATA")
        .say("354 go ahead")
        .hangUp();
    // A large body, so that there is much to write when the server hangs up right after its 354.
    client.appendMessage(makeMail(QStringLiteral("S1"), QByteArray(200000, 'x')));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("error:"));
    settle();
    // Just "connected" and the error: with no reply for the mail there is neither a refusal nor a
    // "done".
    ASSERT_EQ(events.size(), 2) << events.join('|').toStdString();
    // Any code for a lost connection will do, since the loss may be noticed in more than one way.
    EXPECT_TRUE(MailError::isConnectionEnd(client.lastErrorCode())) << client.lastErrorCode();
    EXPECT_FALSE(client.lastErrorString().isEmpty());
    EXPECT_EQ(client.queuedCount(), 1);  // not sent: still queued
}

TEST_F(SmtpClientTest, SilentServerTimesOutAsAConnectionError) {
    greetAndHello(peer.script()).expect("MAIL FROM:");  // and then nothing
    client.setTimeoutMs(300);
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("error:"));
    // Longer than the time-out of 300 ms, so a second expiry would be caught as well.
    settle(400);
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready",
                                   QStringLiteral("error:%1").arg(MailError::TimedOut)}));
}

TEST_F(SmtpClientTest, NothingIsEmittedAfterPurgeAndDisconnect) {
    greetAndHello(peer.script()).expect("MAIL FROM:").say("250 ok").expect("RCPT TO:");
    client.setTimeoutMs(200);
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();
    // Stops at a point where the client is waiting for a reply with its time-out running; the
    // purge and the disconnect then hit a busy session.
    ASSERT_TRUE(waitUntil([&] { return peer.received("RCPT TO:"); }));

    client.purgeQueue();
    client.disconnectFromServer();
    settle(600);  // longer than the time-out: the watchdog is gone too
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready"}));
    EXPECT_EQ(client.queuedCount(), 0);
}

TEST_F(SmtpClientTest, DisconnectInsideAnEventStopsTheSession) {
    greetAndHello(peer.script()).expect("MAIL FROM:").say("250 ok");
    // Runs after the recording slot, so "connected" is in the list before the session is torn
    // down. The client is still inside its own signal here and must look at its state again before
    // going on to EHLO.
    QObject::connect(&client, &SmtpClient::ConnectionEstablished, &client, [this] {
        client.purgeQueue();
        client.disconnectFromServer();
    });
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();
    ASSERT_TRUE(waitForEvent("connected:"));
    settle(300);
    EXPECT_EQ(events.size(), 1);
    EXPECT_FALSE(peer.received("EHLO"));
}

TEST_F(SmtpClientTest, EventsComeFromTheEventLoopNeverFromInsideACall) {
    transaction(greetAndHello(peer.script())).expect("QUIT");
    // Notes for each signal whether it arrives while one of the wrapped calls is still running.
    NestingWatch watch;
    QObject::connect(&client, &SmtpClient::MailSent, &client, [&] { watch.seen(); });
    QObject::connect(&client, &SmtpClient::ConnectionEstablished, &client, [&] { watch.seen(); });
    QObject::connect(&client, &SmtpClient::MessageSent, &client, [&] { watch.seen(); });
    QObject::connect(&client, &SmtpClient::ServerError, &client, [&] { watch.seen(); });
    QObject::connect(&client, &SmtpClient::Error, &client, [&] { watch.seen(); });
    // After the first round the handler hands over a mail the client refuses at once.
    QObject::connect(&client, &SmtpClient::MailSent, &client, [&] {
        // The "done" being handled is already in the list: at the first one the count is 1 and a
        // mail is handed over, later ones return. Without this the refused mail would end in a
        // "done" that hands over another, without end.
        if (events.count(QStringLiteral("done")) > 1) return;
        watch.call([&] {
            MailMessage unaddressed;
            unaddressed.setFrom(QStringLiteral("lab@example.test"));
            unaddressed.setSubject(QStringLiteral("S2"));
            client.appendMessage(unaddressed);
            client.sendMail();
        });
    });
    watch.call([&] {
        client.appendMessage(makeMail(QStringLiteral("S1")));
        client.sendMail();
    });

    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("done")) == 2; }))
        << events.join('|').toStdString();
    // Code 0 marks a refusal by the client itself, with no server reply behind it.
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "sent:S1", "done",
                                   "refused:0:no recipient:S2", "done"}));

    // From the program's own call too: nothing arrives before the call has returned.
    MailMessage unaddressed;
    unaddressed.setSubject(QStringLiteral("S3"));
    watch.call([&] {
        client.appendMessage(unaddressed);
        client.sendMail();
    });
    // Still the five events from before: the refusal of S3 and its "done" have to wait for the
    // event loop.
    EXPECT_EQ(events.size(), 5);
    // Seven means just those two were added. No second "connected" came, so the session had stayed
    // open after "done".
    ASSERT_TRUE(waitUntil([&] { return events.size() == 7; })) << events.join('|').toStdString();
    EXPECT_EQ(watch.events(), 7);
    EXPECT_EQ(watch.nested(), 0);
    watch.call([&] { client.disconnectFromServer(); });
    EXPECT_TRUE(waitUntil([&] { return peer.finishedScripts() == 1; }));
}

// Four greetings that are no SMTP reply: no code, a code of four digits, a code that changes
// between the lines of one reply, and a line of 100000 digits. Each must end in a protocol error
// and not be waited out or taken for a refusal.
TEST_F(SmtpClientTest, MalformedOrOversizedReplyIsAConnectionError) {
    for (const QByteArray& greeting :
         {QByteArray("hello there\r\n"), QByteArray("2200 ready\r\n"),
          QByteArray("220-first\r\n221 other code\r\n"), QByteArray(100000, '2') + "\r\n"}) {
        ScriptedPeer bad;
        bad.script().sayRaw(greeting);
        SmtpClient smtp;
        smtp.setHost(QStringLiteral("127.0.0.1"));
        smtp.setPort(bad.port());
        QList<int> errors;
        bool done = false;
        QObject::connect(&smtp, &SmtpClient::Error, &smtp, [&](int code) { errors << code; });
        QObject::connect(&smtp, &SmtpClient::MailSent, &smtp, [&] { done = true; });
        smtp.appendMessage(makeMail(QStringLiteral("S1")));
        smtp.sendMail();
        EXPECT_TRUE(waitUntil([&] { return !errors.isEmpty(); }))
            << greeting.left(40).toStdString();
        // value(0) gives a default instead of reading outside the list when no error has arrived,
        // as the check above does not stop the test.
        EXPECT_EQ(errors.value(0), MailError::ProtocolError);
        EXPECT_FALSE(done);
    }
}

TEST_F(SmtpClientTest, InvalidAddressIsRefusedWithoutReachingTheServer) {
    greetAndHello(peer.script()).expect("QUIT");
    MailMessage mail = makeMail(QStringLiteral("S1"));
    mail = MailMessage();
    mail.setFrom(QStringLiteral("lab@example.test"));
    mail.setSubject(QStringLiteral("S1"));  // and no recipient at all
    client.appendMessage(mail);
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"));
    // The session is opened before the mail is looked at, hence "connected" first; the refusal
    // then comes from the client, with code 0 and no MAIL sent.
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "refused:0:no recipient:S1",
                                   "done"}));
    EXPECT_FALSE(peer.received("MAIL"));
}

TEST_F(SmtpClientTest, ReportsLastProgressOnTheProgramClock) {
    FixedClock clock(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    // Declared after the clock it installs, so it is undone first and the program is not left with
    // a destroyed clock.
    ScopedClock scoped(clock);
    clock.advanceMs(5000);
    client.appendMessage(makeMail(QStringLiteral("S1")));
    EXPECT_EQ(client.lastProgressMs(), 5000);
    clock.advanceMs(2000);
    client.purgeQueue();
    // The clock stands at 7000 by now: queuing a mail counted as progress at 5000, emptying the
    // queue does not.
    EXPECT_EQ(client.lastProgressMs(), 5000);
}

// Gives the scripted server a certificate, made once for the suite because it is costly, and skips
// the tests when none could be made. The client is told nothing about it and so does not trust it.
class SmtpTlsTest : public SmtpClientTest {
protected:
    static void SetUpTestSuite() { certificate_ = makeTestCertificate(kSubject); }
    void SetUp() override {
        if (certificate_.isNull()) GTEST_SKIP() << "openssl could not make a certificate";
        SmtpClientTest::SetUp();
        peer.setCertificate(certificate_.certificate, certificate_.key);
    }
    static inline const QString kSubject = QStringLiteral("Scripted Test Peer");
    static inline TestCertificate certificate_;
};

TEST_F(SmtpTlsTest, UntrustedCertificateIsAConnectionErrorWithReasonAndSubject) {
    // No setting on the client asks for TLS: the offer of STARTTLS alone must make it upgrade.
    greetAndHello(peer.script(), {"STARTTLS"}).expect("STARTTLS").say("220 go ahead").startTls();
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("error:"));
    EXPECT_EQ(client.lastErrorCode(), MailError::TlsFailed);
    EXPECT_TRUE(client.lastErrorString().contains(kSubject))
        << client.lastErrorString().toStdString();
    EXPECT_TRUE(
        client.lastErrorString().contains(QStringLiteral("self-signed"), Qt::CaseInsensitive))
        << client.lastErrorString().toStdString();
    settle();
    EXPECT_FALSE(events.contains(QStringLiteral("done")));
    // A failed handshake must not fall back to plain text.
    EXPECT_FALSE(peer.received("MAIL"));
}

// An opened session whose certificate cannot be trusted is never ready.
TEST_F(SmtpTlsTest, UntrustedCertificateLeavesAnOpenedSessionUnready) {
    greetAndHello(peer.script(), {"STARTTLS"}).expect("STARTTLS").say("220 go ahead").startTls();
    client.openSession();

    ASSERT_TRUE(waitForEvent("error:"));
    settle();
    EXPECT_EQ(client.lastErrorCode(), MailError::TlsFailed);
    EXPECT_FALSE(events.contains(QStringLiteral("ready")));
    EXPECT_FALSE(events.contains(QStringLiteral("done")));
}

class SmtpTrustedTlsTest : public SmtpTlsTest {
protected:
    void SetUp() override {
        // A skip in the base class returns from that function only, and this one runs on. TearDown
        // runs after a skip too, so the configuration has to be saved in either case.
        SmtpTlsTest::SetUp();
        original_ = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = original_;
        trusting.addCaCertificate(certificate_.certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // The default configuration belongs to the whole process; left changed, it would make later
    // tests trust the certificate.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(original_); }
    QSslConfiguration original_;
};

// What the server said before the handshake no longer counts, so the client must greet it again
// inside TLS. AUTH is offered only in that second reply, and the login can follow only there.
// "connected" is still reported just once.
TEST_F(SmtpTrustedTlsTest, TrustedCertificateCarriesTheSessionAfterASecondEhlo) {
    PeerScript& script = greetAndHello(peer.script(), {"STARTTLS"});
    script.expect("STARTTLS")
        .say("220 go ahead")
        .startTls()
        .expect("EHLO ")
        .say("250-smtp.test")
        .say("250 AUTH PLAIN");
    script.expect("AUTH PLAIN").say("235 ok");
    transaction(script);
    client.setUsername(QString::fromLatin1(kUser));
    client.setPassword(QString::fromLatin1(kPassword));
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"))
        << events.join('|').toStdString() << client.lastErrorString().toStdString();
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "sent:S1", "done"}));
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
}

TEST_F(SmtpTrustedTlsTest, PlainTextSentAlongWithTheStartTlsAnswerIsDiscarded) {
    // A man in the middle slips a reply in before the handshake: it must not answer the EHLO
    // that follows inside TLS.
    PeerScript& script = greetAndHello(peer.script(), {"STARTTLS"});
    // Both lines are sent as one piece, so the second is likely to be in the client's buffer when
    // TLS starts. If it were kept, it would answer the EHLO and each later reply would be one step
    // off.
    script.expect("STARTTLS").sayRaw("220 go ahead\r\n250 injected\r\n").startTls();
    script.expect("EHLO ").say("250 smtp.test");
    transaction(script);
    client.appendMessage(makeMail(QStringLiteral("S1")));
    client.sendMail();

    ASSERT_TRUE(waitForEvent("done"))
        << events.join('|').toStdString() << client.lastErrorString().toStdString();
    EXPECT_EQ(events, QStringList({"connected:smtp.test ESMTP ready", "sent:S1", "done"}));
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
}

}  // namespace
