/*
 * Runs the POP3 client against scripted servers on the local machine and checks the signals it
 * emits and their order. A script alternates lines the server says with lines it expects; the
 * fixture records signals as short strings in events, and driveLikeTheReceptionRun adds handlers
 * that issue the next command. Scripts are set up before connectToServer; a test then waits for an
 * event or for the script's end, compares what was recorded and usually checks that the server saw
 * no mismatch. The cases cover login, listings, oversized or malformed data, timeouts, dropped
 * connections and TLS, and two tests exercise the APOP helper alone.
 */
#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QThread>

#include "../support/MailPeers.h"
#include "Apop.h"
#include "Pop3Client.h"

using namespace MailPeers;

namespace {

const QByteArray kRfcGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
// RFC 1939's APOP example (user mrose, secret tanstaafl). The RFC prints the digest
// c4c9334bac560ecc979e58001b3e22fb, which is not the MD5 of its own example string: openssl md5
// and md5sum both give the value below for "<1896.697170952@dbc.mtview.ca.us>tanstaafl".
const QByteArray kRfcDigest = "a6f0dd348916c9ee9539661f94c75203";

// Returns the script it was given, so that callers can go on chaining. The default capabilities
// leave out STLS, which keeps the session in plain text. The default greeting carries a time
// stamp, yet the client logs in with USER and PASS unless setApop(true) was called.
PeerScript& greetWithCapa(PeerScript& script, const QByteArray& greeting = kRfcGreeting,
                          const QList<QByteArray>& capabilities = {"USER", "TOP"}) {
    script.say(greeting).expect("CAPA").say("+OK Capability list follows");
    for (const QByteArray& capability : capabilities) script.say(capability);
    return script.say(".");
}

// The name and password match those SetUp gives the client and must change together with them.
// kRfcDigest depends on the same password.
PeerScript& userPass(PeerScript& script) {
    return script.expect("USER mrose").say("+OK").expect("PASS tanstaafl").say("+OK logged in");
}

// The body is written as it travels: "..leading dot" stands for ".leading dot", ".." for ".", and
// a lone "." ends the message. OversizedMessageIsRefusedWithItsSizeAndTheSessionStaysUsable counts
// these bytes, so a change to the lines changes its 361.
PeerScript& message(PeerScript& script, int number, const QByteArray& subject) {
    return script.expect("RETR " + QByteArray::number(number))
        .say("+OK message follows")
        .say("From: lab@example.test")
        .say("Subject: " + subject)
        .say("")
        .say("..leading dot")
        .say("..")
        .say("plain")
        .say(".");
}

class Pop3ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(peer.port());
        client.setUsername(QStringLiteral("mrose"));
        client.setPassword(QStringLiteral("tanstaafl"));
        // The recorders are connected before the handlers a test adds. Qt runs directly connected
        // slots in the order of connection, so a signal stands in events before a later handler
        // reacts to it.
        QObject::connect(&client, &Pop3Client::ConnectionEstablished, &client,
                         [this] { events << "connected"; });
        QObject::connect(&client, &Pop3Client::LoginSuccessful, &client,
                         [this] { events << "login"; });
        QObject::connect(&client, &Pop3Client::MessageCount, &client,
                         [this](int count) { events << QStringLiteral("count:%1").arg(count); });
        // The body is kept apart in bodies, so that events stays short enough to compare as a
        // whole.
        QObject::connect(
            &client, &Pop3Client::MessageReceived, &client,
            [this](int number, const MailMessage& mail) {
                events << QStringLiteral("received:%1:%2").arg(number).arg(mail.subject());
                bodies << mail.plainTextBody();
            });
        QObject::connect(&client, &Pop3Client::MessageTooLarge, &client,
                         [this](int number, qint64 bytes) {
                             events << QStringLiteral("too large:%1:%2").arg(number).arg(bytes);
                         });
        QObject::connect(&client, &Pop3Client::MessageLineTooLong, &client,
                         [this](int number, qint64 bytes) {
                             events << QStringLiteral("line too long:%1:%2").arg(number).arg(bytes);
                         });
        QObject::connect(&client, &Pop3Client::MessageDeleted, &client, [this](int number) {
            events << QStringLiteral("deleted:%1").arg(number);
        });
        QObject::connect(&client, &Pop3Client::Disconnected, &client,
                         [this] { events << "disconnected"; });
        // The fields are code, text and message number, as in "error:1:-ERR gone:1". The number is
        // 0 when the error concerns no message.
        QObject::connect(
            &client, &Pop3Client::ServerError, &client,
            [this](int code, const QString& text, int number) {
                events << QStringLiteral("error:%1:%2:%3").arg(code).arg(text).arg(number);
            });
    }

    // Reacts to the events as the reception run does: count, fetch from the top, delete, quit.
    void driveLikeTheReceptionRun() {
        QObject::connect(&client, &Pop3Client::LoginSuccessful, &client, [this] { client.stat(); });
        // The count is also the highest message number, so fetching starts there and works down.
        // Two messages give RETR 2, DELE 2, RETR 1, DELE 1, QUIT; an empty mailbox goes straight
        // to QUIT.
        QObject::connect(&client, &Pop3Client::MessageCount, &client, [this](int count) {
            if (count < 1) return client.quit();
            client.retrieve(count);
        });
        QObject::connect(&client, &Pop3Client::MessageReceived, &client,
                         [this](int number, const MailMessage&) { client.deleteMessage(number); });
        // Serves a deletion and both kinds of refusal. A message that is too large or has too long
        // a line is thus passed over without a DELE, and the run goes on with the number below it
        // until 1 is done.
        const auto next = [this](int number) {
            if (number > 1) return client.retrieve(number - 1);
            client.quit();
        };
        QObject::connect(&client, &Pop3Client::MessageDeleted, &client, next);
        QObject::connect(&client, &Pop3Client::MessageTooLarge, &client, next);
        QObject::connect(&client, &Pop3Client::MessageLineTooLong, &client, next);
        // Quits after an error even when the session is already over, so the tests that use this
        // driver also rely on quit() doing no harm then.
        QObject::connect(&client, &Pop3Client::ServerError, &client, [this] { client.quit(); });
    }

    // Matching by prefix lets "error:" stand for an error whose text is not known beforehand. An
    // event already in the list counts as well, which is why a test that reuses the client for
    // another session clears events first.
    bool waitForEvent(const QString& prefix, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                return std::any_of(events.begin(), events.end(),
                                   [&](const QString& event) { return event.startsWith(prefix); });
            },
            timeoutMs);
    }

    void expectCleanScript() {
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    }

    ScriptedPeer peer;
    Pop3Client client;
    QStringList events;
    QList<QByteArray> bodies;
};

TEST(Apop, RfcExampleGivesItsDigest) {
    const QByteArray timestamp = Apop::timestamp(kRfcGreeting);
    EXPECT_EQ(timestamp, "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(Apop::digest(timestamp, "tanstaafl"), kRfcDigest);
}

TEST(Apop, GreetingsWithoutATimeStamp) {
    // In turn: no @ sign, a blank inside the brackets, no closing bracket, and a stamp of 604
    // characters, which is too long to be accepted.
    for (const QByteArray& greeting :
         {QByteArray("+OK ready"), QByteArray("+OK <no at sign>"), QByteArray("+OK <a b@c>"),
          QByteArray("+OK <unclosed@host"), QByteArray("+OK <") + QByteArray(600, 'x') + "@h>"}) {
        EXPECT_TRUE(Apop::timestamp(greeting).isEmpty()) << greeting.left(40).toStdString();
    }
    // The first pair of brackets holds no valid stamp, so the search must go on to the next pair
    // instead of giving up.
    EXPECT_EQ(Apop::timestamp("+OK Dovecot <x y> ready <12.34@mail>"), "<12.34@mail>");
}

TEST_F(Pop3ClientTest, DrainsTheMailboxFromTheTopWithUserAndPass) {
    // Both helpers return the script they were given, so script goes on filling the same
    // conversation.
    PeerScript& script = userPass(greetWithCapa(peer.script()));
    script.expect("STAT").say("+OK 2 320");
    message(script, 2, "two").expect("DELE 2").say("+OK deleted");
    message(script, 1, "one").expect("DELE 1").say("+OK deleted");
    script.expect("QUIT").say("+OK bye").hangUp();
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("disconnected")) << events.join('|').toStdString();
    EXPECT_EQ(events, QStringList({"connected", "login", "count:2", "received:2:two", "deleted:2",
                                   "received:1:one", "deleted:1", "disconnected"}));
    expectCleanScript();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0], ".leading dot\r\n.\r\nplain\r\n");  // byte-stuffing undone
    // Leaves time for a late signal: nothing may follow "disconnected", so the list must still
    // have its 8 entries.
    settle();
    EXPECT_EQ(events.size(), 8);
}

TEST_F(Pop3ClientTest, EventsComeFromTheEventLoopNeverFromInsideACall) {
    PeerScript& script = userPass(greetWithCapa(peer.script()));
    script.expect("UIDL").say("-ERR no unique ids");
    script.expect("STAT").say("+OK 1 320");
    message(script, 1, "one").expect("DELE 1").say("+OK deleted");
    script.expect("RETR 1").say("-ERR gone").expect("QUIT").say("+OK bye");
    // Calls to the client are wrapped in watch.call and handlers report through watch.seen. A
    // signal emitted before the wrapped call has returned would therefore show up as nested.
    NestingWatch watch;
    const auto seen = [&] { watch.seen(); };
    QObject::connect(&client, &Pop3Client::ConnectionEstablished, &client, seen);
    QObject::connect(&client, &Pop3Client::LoginSuccessful, &client, [&] {
        watch.seen();
        watch.call([&] {
            client.uniqueIds();
            client.stat();
        });
    });
    QObject::connect(&client, &Pop3Client::UniqueIdsRefused, &client, seen);
    QObject::connect(&client, &Pop3Client::MessageCount, &client, [&](int count) {
        watch.seen();
        watch.call([&] { client.retrieve(count); });
    });
    QObject::connect(&client, &Pop3Client::MessageReceived, &client, [&](int number) {
        watch.seen();
        // Asked again after its deletion: the refusal comes after this handler, not inside it.
        watch.call([&] {
            // Both commands wait their turn: DELE 1 is answered first, then RETR 1 gets its -ERR,
            // which is reported with code 1 and message number 1.
            client.deleteMessage(number);
            client.retrieve(number);
        });
    });
    QObject::connect(&client, &Pop3Client::MessageDeleted, &client, seen);
    QObject::connect(&client, &Pop3Client::ServerError, &client, [&] {
        watch.seen();
        watch.call([&] { client.quit(); });
    });
    QObject::connect(&client, &Pop3Client::Disconnected, &client, seen);
    watch.call([&] { client.connectToServer(); });

    ASSERT_TRUE(waitForEvent("disconnected")) << events.join('|').toStdString();
    EXPECT_EQ(events, QStringList({"connected", "login", "count:1", "received:1:one", "deleted:1",
                                   "error:1:-ERR gone:1", "disconnected"}));
    EXPECT_EQ(watch.events(), 8);  // and the refused unique ids
    EXPECT_EQ(watch.nested(), 0);
    expectCleanScript();
}

TEST_F(Pop3ClientTest, UniqueIdsAreListedOrRefusedWithoutEndingTheSession) {
    // Replaced by each listing that is delivered. Its final value is that of the first listing,
    // which shows that neither of the two unreadable ones was passed on, not even in part.
    QMap<int, QByteArray> listed;
    QObject::connect(&client, &Pop3Client::UniqueIdList, &client,
                     [&](const QMap<int, QByteArray>& ids) { listed = ids; });
    QObject::connect(&client, &Pop3Client::UniqueIdsRefused, &client,
                     [this](const QString& text) { events << "refused:" + text; });
    QObject::connect(&client, &Pop3Client::UniqueIdsUnreadable, &client,
                     [this](const QString& why) { events << "unreadable:" + why; });
    userPass(greetWithCapa(peer.script()))
        .expect("UIDL")
        .say("+OK")
        .say("1 whqtswO00WBw418f9t5JxYwZ")
        .say("2 QhdPYR:00WBw1Ph7x7")
        .say(".")
        .expect("UIDL")
        .say("-ERR no unique ids here")
        .expect("STAT")
        .say("+OK 0 0")
        .expect("UIDL")
        .say("+OK")
        .say("1 has two words")
        .say("2 QhdPYR:00WBw1Ph7x7")
        .say(".")
        .expect("UIDL")
        .say("+OK")
        .say("1 QhdPYR:00WBw1Ph7x7")
        .say("2 QhdPYR:00WBw1Ph7x7")
        .say("3 whqtswO00WBw418f9t5JxYwZ")
        .say(".")
        .expect("STAT")
        .say("+OK 2 320");
    // The commands are issued before the connection is up. The client keeps them in order and
    // sends them after the login, so their order here must follow the script.
    client.connectToServer();
    client.uniqueIds();
    client.uniqueIds();
    client.stat();
    client.uniqueIds();
    client.uniqueIds();
    client.stat();

    // A listing with a line that cannot be read, or an id given to two messages, is read to its
    // end; the session goes on.
    ASSERT_TRUE(waitForEvent("count:2")) << events.join('|').toStdString();
    EXPECT_EQ(listed,
              (QMap<int, QByteArray>{{1, "whqtswO00WBw418f9t5JxYwZ"}, {2, "QhdPYR:00WBw1Ph7x7"}}));
    // Skips "connected" and "login". The first listing leaves no trace here, as it goes to listed
    // alone. The first STAT answers 0, so waiting for "count:2" cannot end before the last command
    // is answered.
    EXPECT_EQ(events.mid(2),
              QStringList({"refused:-ERR no unique ids here", "count:0",
                           "unreadable:malformed UIDL line: 1 has two words",
                           "unreadable:unique id given twice: 2 QhdPYR:00WBw1Ph7x7", "count:2"}));
    expectCleanScript();
}

TEST_F(Pop3ClientTest, MessageSizesAreListedOrLeftUnknownWithoutEndingTheSession) {
    // Keeps one map for each signal, so that an empty map can be told from no signal at all.
    QList<QMap<int, qint64>> listed;
    QObject::connect(&client, &Pop3Client::MessageSizes, &client,
                     [&](const QMap<int, qint64>& sizes) { listed << sizes; });
    QObject::connect(&client, &Pop3Client::MessageSizesUnreadable, &client,
                     [this](const QString& why) { events << "unreadable:" + why; });
    userPass(greetWithCapa(peer.script()))
        .expect("LIST")
        .say("+OK 2 messages")
        .say("1 120")
        .say("2 118000000")
        .say(".")
        .expect("LIST")
        .say("-ERR not now")
        .expect("STAT")
        .say("+OK 0 0")
        .expect("LIST")
        .say("+OK")
        .say("1 many")
        .say("2 300")
        .say(".")
        .expect("STAT")
        .say("+OK 2 420");
    client.connectToServer();
    client.messageSizes();
    client.messageSizes();
    client.stat();
    client.messageSizes();
    client.stat();

    // A listing with a line that cannot be read is read to its end; the session goes on.
    ASSERT_TRUE(waitForEvent("count:2")) << events.join('|').toStdString();
    // The refused LIST arrives as an empty map, meaning that the sizes are unknown. The listing
    // with "1 many" gives no map, although its second line could be read.
    EXPECT_EQ(listed, (QList<QMap<int, qint64>>{{{1, 120}, {2, 118000000}}, {}}));
    EXPECT_EQ(events.mid(2),
              QStringList({"count:0", "unreadable:malformed LIST line: 1 many", "count:2"}));
    expectCleanScript();
}

// Some servers add their own information after a message's size: the size is read all the same.
TEST_F(Pop3ClientTest, MessageSizesFollowedByMoreInformationAreRead) {
    QList<QMap<int, qint64>> listed;
    QObject::connect(&client, &Pop3Client::MessageSizes, &client,
                     [&](const QMap<int, qint64>& sizes) { listed << sizes; });
    userPass(greetWithCapa(peer.script()))
        .expect("LIST")
        .say("+OK 2 messages")
        .say("1 120 flagged")
        .say("2 300 x y")
        .say(".")
        .expect("STAT")
        .say("+OK 2 420");
    client.connectToServer();
    client.messageSizes();
    client.stat();

    // The driver is not connected in this test, so the session stays open after STAT and the count
    // is the last event to wait for.
    ASSERT_TRUE(waitForEvent("count:")) << events.join('|').toStdString();
    EXPECT_EQ(listed, (QList<QMap<int, qint64>>{{{1, 120}, {2, 300}}}));
    expectCleanScript();
}

TEST_F(Pop3ClientTest, ALeftSessionSaysQuitAndReportsNothingMore) {
    PeerScript& script = userPass(greetWithCapa(peer.script()));
    script.expect("STAT").say("+OK 1 300");
    message(script, 1, "too late").expect("QUIT");
    QObject::connect(&client, &Pop3Client::LoginSuccessful, &client, [this] { client.stat(); });
    // All three calls are made in one handler, before the answer to RETR can be handled. The
    // script still delivers the whole message, yet no MessageReceived may follow, and the next
    // command the server sees must be QUIT, not DELE.
    QObject::connect(&client, &Pop3Client::MessageCount, &client, [this] {
        client.retrieve(1);
        client.leave();
        client.deleteMessage(1);  // a session left takes no command
    });
    client.connectToServer();

    // A session that was left emits no Disconnected, so the end of the server's script is what the
    // test can wait for. The pause after it would let a stray signal show.
    ASSERT_TRUE(waitUntil([this] { return peer.finishedScripts() == 1; }, 3000));
    settle(300);
    EXPECT_EQ(events, QStringList({"connected", "login", "count:1"}));
    expectCleanScript();
}

TEST_F(Pop3ClientTest, ApopUsesTheGreetingTimeStamp) {
    // The server refuses CAPA, which must not stop the login: the client goes on without a list of
    // capabilities.
    peer.script()
        .say(kRfcGreeting)
        .expect("CAPA")
        .say("-ERR unknown command")
        .expect("APOP mrose " + kRfcDigest)
        .say("+OK maildrop has 0 messages")
        .expect("STAT")
        .say("+OK 0 0")
        .expect("QUIT")
        .say("+OK bye");
    client.setApop(true);
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("disconnected"));
    EXPECT_EQ(events, QStringList({"connected", "login", "count:0", "disconnected"}));
    expectCleanScript();
    // The digest is what proves knowledge of the password, so the password itself may not appear
    // in anything the server received.
    EXPECT_FALSE(peer.receivedAnywhere("tanstaafl"));
}

TEST_F(Pop3ClientTest, ApopWithoutTimeStampFailsWithoutSendingThePassword) {
    // With no time stamp in the greeting there is nothing to build a digest from. The client must
    // report an error and not fall back to USER and PASS; the QUIT comes from the driver's error
    // handler.
    greetWithCapa(peer.script(), "+OK POP3 ready").expect("QUIT").say("+OK bye");
    client.setApop(true);
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("disconnected"));
    ASSERT_EQ(events.size(), 3) << events.join('|').toStdString();
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("error:%1:").arg(MailError::ApopUnavailable)));
    EXPECT_EQ(events[2], "disconnected");
    expectCleanScript();
    EXPECT_FALSE(peer.received("USER") || peer.received("PASS") || peer.received("APOP"));
    EXPECT_FALSE(peer.receivedAnywhere("tanstaafl"));
}

TEST_F(Pop3ClientTest, NegativeRepliesCarryTheServerLineAndMessageNumber) {
    // script writes the exchange up to the refusal, and the loop adds the QUIT that ends all the
    // cases. expected is the single error event that has to come before "disconnected".
    struct Case {
        std::function<void(PeerScript&)> script;
        QString expected;
    };
    // The message number is 0 when the password or the greeting is refused and 3 when RETR 3 is.
    // The tab in "no such\tmessage" comes out as a blank in the reported text.
    const QList<Case> cases = {
        {[](PeerScript& s) {
             greetWithCapa(s).expect("USER").say("+OK").expect("PASS").say(
                 "-ERR [AUTH] Authentication failed.");
         },
         "error:1:-ERR [AUTH] Authentication failed.:0"},
        {[](PeerScript& s) {
             userPass(greetWithCapa(s))
                 .expect("STAT")
                 .say("+OK 3 900")
                 .expect("RETR 3")
                 .say("-ERR no such\tmessage");
         },
         "error:1:-ERR no such message:3"},
        {[](PeerScript& s) { s.say("-ERR too busy"); }, "error:1:-ERR too busy:0"},
    };
    for (const Case& c : cases) {
        // Each case has its own server and client, so the handlers and session state of one cannot
        // reach the next. The fixture's client is not used.
        ScriptedPeer server;
        PeerScript& script = server.script();
        c.script(script);
        script.expect("QUIT").say("+OK bye");
        Pop3Client pop;
        pop.setHost(QStringLiteral("127.0.0.1"));
        pop.setPort(server.port());
        pop.setUsername(QStringLiteral("mrose"));
        pop.setPassword(QStringLiteral("tanstaafl"));
        QStringList seen;
        QObject::connect(&pop, &Pop3Client::LoginSuccessful, &pop, [&] { pop.stat(); });
        QObject::connect(&pop, &Pop3Client::MessageCount, &pop, [&](int n) { pop.retrieve(n); });
        QObject::connect(
            &pop, &Pop3Client::ServerError, &pop, [&](int code, const QString& text, int number) {
                seen << QStringLiteral("error:%1:%2:%3").arg(code).arg(text).arg(number);
                pop.quit();
            });
        QObject::connect(&pop, &Pop3Client::Disconnected, &pop, [&] { seen << "disconnected"; });
        pop.connectToServer();
        EXPECT_TRUE(waitUntil([&] { return seen.contains("disconnected"); }));
        EXPECT_EQ(seen, QStringList({c.expected, "disconnected"}));
        EXPECT_TRUE(server.mismatches().isEmpty());
    }
}

TEST_F(Pop3ClientTest, ConnectionDroppedDuringRetrIsADisconnection) {
    PeerScript& script = userPass(greetWithCapa(peer.script()));
    script.expect("STAT")
        .say("+OK 1 5000")
        .expect("RETR 1")
        .say("+OK")
        .say("Subject: cut")
        .say("")
        .say("half a mess")
        .hangUp();
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("disconnected"));
    settle();
    // The message never got its closing ".", so it may not be delivered: there is no "received",
    // and without it the driver sends no DELE. The drop itself is told by "disconnected" alone,
    // without an error.
    EXPECT_EQ(events, QStringList({"connected", "login", "count:1", "disconnected"}));
}

TEST_F(Pop3ClientTest, MalformedOrOversizedReplyEndsTheSession) {
    // Bad answers to STAT: no status word, a status word with letters run on, a count that is not
    // a number, and a line of 20000 characters. They are sent raw and so bring their own CR LF.
    for (const QByteArray& reply : {QByteArray("HELLO\r\n"), QByteArray("+OKAY 1 2\r\n"),
                                    QByteArray("+OK many\r\n"), QByteArray(20000, '+') + "\r\n"}) {
        ScriptedPeer server;
        userPass(greetWithCapa(server.script())).expect("STAT").sayRaw(reply).expect("QUIT");
        Pop3Client pop;
        pop.setHost(QStringLiteral("127.0.0.1"));
        pop.setPort(server.port());
        pop.setUsername(QStringLiteral("mrose"));
        pop.setPassword(QStringLiteral("tanstaafl"));
        QList<int> errors;
        int counts = 0;
        int ends = 0;
        QObject::connect(&pop, &Pop3Client::LoginSuccessful, &pop, [&] { pop.stat(); });
        QObject::connect(&pop, &Pop3Client::MessageCount, &pop, [&] { ++counts; });
        QObject::connect(&pop, &Pop3Client::Disconnected, &pop, [&] { ++ends; });
        QObject::connect(&pop, &Pop3Client::ServerError, &pop, [&](int code) {
            errors << code;
            pop.quit();  // the session is over already: nothing happens
        });
        pop.connectToServer();
        // A session ended by a protocol error gives no Disconnected, as the check of ends below
        // confirms, so the test waits for the server's script instead.
        EXPECT_TRUE(waitUntil([&] { return server.finishedScripts() == 1; }))
            << reply.left(20).toStdString();
        settle(100);
        // Exactly one error is allowed; the quit() made from its handler must not bring a second
        // one.
        EXPECT_EQ(errors, QList<int>({MailError::ProtocolError})) << reply.left(20).toStdString();
        EXPECT_EQ(counts, 0);
        EXPECT_EQ(ends, 0);
        EXPECT_TRUE(server.mismatches().isEmpty());
    }
}

// The message is read to its end, so that its size is told as LIST would give it (byte-stuffing
// undone, CR LF counted) and the session stays in step for the next one.
TEST_F(Pop3ClientTest, OversizedMessageIsRefusedWithItsSizeAndTheSessionStaysUsable) {
    constexpr int kBytes = 361;  // the headers, the blank line and the three lines of the body
    // Called once, ahead of the loop, because the same client serves both rounds. A second call
    // would connect the handlers again and issue each command twice.
    driveLikeTheReceptionRun();
    // The bound itself is still allowed: 361 bytes pass at 361 and are refused at 360. Message 1
    // has 64 bytes and passes in both rounds.
    for (const int bound : {kBytes, kBytes - 1}) {
        SCOPED_TRACE(bound);
        const bool fits = bound == kBytes;
        ScriptedPeer server;
        PeerScript& script = userPass(greetWithCapa(server.script()));
        message(script.expect("STAT").say("+OK 2 5000"), 2, QByteArray(300, 'x'));
        // A refused message is not deleted, so the script expects DELE 2 only in the round where
        // it fits, and RETR 1 directly otherwise.
        if (fits) script.expect("DELE 2").say("+OK");
        message(script, 1, "one").expect("DELE 1").say("+OK").expect("QUIT").say("+OK bye");
        events.clear();
        client.setPort(server.port());
        client.setMaxMessageBytes(bound);
        client.connectToServer();

        ASSERT_TRUE(waitForEvent("disconnected")) << events.join('|').toStdString();
        QStringList expected{"connected", "login", "count:2"};
        if (fits) {
            expected << "received:2:" + QString(300, u'x') << "deleted:2";
        } else {
            expected << QStringLiteral("too large:2:%1").arg(kBytes);
        }
        expected << "received:1:one"
                 << "deleted:1"
                 << "disconnected";
        EXPECT_EQ(events, expected);
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    }
}

// A line over the line bound (1 MiB, its CR counted) in a fetched message: the message is read to
// its end without the line being kept, told with its size as LIST would give it, and the session
// stays in step for the next one.
TEST_F(Pop3ClientTest, AMessageWithALineOverTheLineBoundIsToldAndTheSessionGoesOn) {
    constexpr int kBound = 1024 * 1024;
    driveLikeTheReceptionRun();
    // The CR counts towards the bound: 1048575 characters and a CR make exactly 1048576 and pass,
    // while one character more is over. The third length goes far beyond the bound.
    for (const int length : {kBound - 1, kBound, 3 * kBound}) {
        SCOPED_TRACE(length);
        const bool fits = length < kBound;
        ScriptedPeer server;
        PeerScript& script = userPass(greetWithCapa(server.script()));
        // The stuffed line after the long one checks that unstuffing and counting go on once the
        // long line is no longer kept: it must add 8 bytes, not 9.
        script.expect("STAT")
            .say("+OK 2 5000")
            .expect("RETR 2")
            .say("+OK")
            .say("Subject: long")
            .say("")
            .say(QByteArray(length, 'x'))
            .say("..after");
        script.say(".");
        if (fits) script.expect("DELE 2").say("+OK");
        message(script, 1, "one").expect("DELE 1").say("+OK").expect("QUIT").say("+OK bye");
        events.clear();
        client.setPort(server.port());
        client.connectToServer();

        // Up to 3 MiB cross the connection here, hence a limit longer than the usual 5 seconds.
        ASSERT_TRUE(waitForEvent("disconnected", 20000)) << events.join('|').toStdString();
        QStringList expected{"connected", "login", "count:2"};
        if (fits) {
            expected << "received:2:long"
                     << "deleted:2";
        } else {
            // "Subject: long", "", the long line and ".after", each with its CR LF.
            expected << QStringLiteral("line too long:2:%1").arg(15 + 2 + length + 2 + 8);
        }
        expected << "received:1:one"
                 << "deleted:1"
                 << "disconnected";
        EXPECT_EQ(events, expected);
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    }
}

TEST_F(Pop3ClientTest, SilentServerTimesOut) {
    greetWithCapa(peer.script()).expect("USER");  // then silence
    client.setTimeoutMs(300);
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("error:"));
    // Waits longer than the timeout of 300 ms, so that a second timeout, for instance after the
    // driver's quit(), would show. Neither another error nor "disconnected" may follow the first.
    settle(400);
    ASSERT_EQ(events.size(), 2) << events.join('|').toStdString();
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("error:%1:").arg(MailError::TimedOut)));
}

TEST_F(Pop3ClientTest, SlowHandlingOfAMessageIsNotTakenForASilentServer) {
    PeerScript& script = userPass(greetWithCapa(peer.script()));
    script.expect("STAT").say("+OK 1 300");
    message(script, 1, "slow").expect("DELE 1").say("+OK").expect("QUIT").say("+OK bye");
    // The handler below sleeps for twice this time and blocks the event loop meanwhile. Time spent
    // in a handler must not be counted as silence of the server.
    client.setTimeoutMs(300);
    // Connected before the driver, so the sleep comes first and the delete is requested only after
    // the timeout would have run out.
    QObject::connect(&client, &Pop3Client::MessageReceived, &client,
                     [] { QThread::msleep(600); });  // a long decryption, before the DELE
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("disconnected")) << events.join('|').toStdString();
    EXPECT_EQ(events, QStringList({"connected", "login", "count:1", "received:1:slow", "deleted:1",
                                   "disconnected"}));
}

TEST_F(Pop3ClientTest, QuitWithoutALiveConnectionIsHarmless) {
    client.quit();  // never connected
    // Listens just long enough to obtain a port number, then closes, so that connecting to that
    // port is refused.
    ScriptedPeer closed;
    const quint16 deadPort = closed.port();
    closed.close();
    client.setPort(deadPort);
    driveLikeTheReceptionRun();  // quits on the server error
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("error:"));
    // The driver has already called quit() on the error. This further call must add no event
    // either.
    client.quit();
    settle();
    // No server line exists for a refused connection, so the text between the colons is empty and
    // the message number is 0.
    EXPECT_EQ(events,
              QStringList({QStringLiteral("error:%1::0").arg(MailError::ConnectionRefused)}));
}

TEST_F(Pop3ClientTest, NewConnectWhileTheLastSessionIsClosing) {
    // Two scripts on one peer, for two connections in turn. This one stops at QUIT without a
    // reply, which leaves the client waiting in the middle of its closing.
    userPass(greetWithCapa(peer.script())).expect("STAT").say("+OK 0 0").expect("QUIT");
    PeerScript& second = userPass(greetWithCapa(peer.script()));
    second.expect("STAT").say("+OK 0 0").expect("QUIT").say("+OK bye");
    driveLikeTheReceptionRun();
    client.connectToServer();
    ASSERT_TRUE(waitUntil([&] { return peer.received("QUIT"); }));

    // Gives up the old session so that the new one can start without waiting for its end. The
    // abandoned session reports no "disconnected"; the single one in the list comes last, from the
    // second session.
    client.purge();
    client.connectToServer();  // the first server never answers its QUIT
    ASSERT_TRUE(waitForEvent("disconnected"));
    settle();
    EXPECT_EQ(events, QStringList({"connected", "login", "count:0", "connected", "login", "count:0",
                                   "disconnected"}));
    expectCleanScript();
}

class Pop3TlsTest : public Pop3ClientTest {
protected:
    static void SetUpTestSuite() { certificate_ = makeTestCertificate(kSubject); }
    void SetUp() override {
        // Skipping returns from SetUp before the fixture is prepared, and the test body does not
        // run. The certificate is made once for the whole suite, so without one all its tests are
        // skipped.
        if (certificate_.isNull()) GTEST_SKIP() << "openssl could not make a certificate";
        Pop3ClientTest::SetUp();
        peer.setCertificate(certificate_.certificate, certificate_.key);
    }
    static inline const QString kSubject = QStringLiteral("Scripted POP Peer");
    static inline TestCertificate certificate_;
};

TEST_F(Pop3TlsTest, UntrustedCertificateFailsBeforeTheLogin) {
    // The server's offer of STLS is enough to make the client ask for TLS, without a setting in
    // the test.
    greetWithCapa(peer.script(), kRfcGreeting, {"USER", "STLS"})
        .expect("STLS")
        .say("+OK begin TLS")
        .startTls();
    driveLikeTheReceptionRun();
    client.connectToServer();

    ASSERT_TRUE(waitForEvent("error:"));
    settle();
    // "connected" is reported before the handshake, so the list holds that and the error. Nothing
    // follows, although the driver calls quit(). The error text must name the subject of the
    // refused certificate, and the user name may not have been sent.
    ASSERT_EQ(events.size(), 2) << events.join('|').toStdString();
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("error:%1:").arg(MailError::TlsFailed)));
    EXPECT_TRUE(events[1].contains(kSubject)) << events[1].toStdString();
    EXPECT_FALSE(peer.received("USER"));
}

TEST_F(Pop3TlsTest, TrustedCertificateCarriesTheLogin) {
    // The default configuration belongs to the whole process, so the original is kept to be put
    // back after the session.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(certificate_.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    PeerScript& script = greetWithCapa(peer.script(), kRfcGreeting, {"USER", "STLS"})
                             .expect("STLS")
                             .say("+OK begin TLS")
                             .startTls();
    // The same script goes on after the handshake, so the login and the commands after it travel
    // encrypted.
    userPass(script).expect("STAT").say("+OK 0 0").expect("QUIT").say("+OK bye");
    driveLikeTheReceptionRun();
    client.connectToServer();

    // The result is stored and the configuration restored before the ASSERT, because a failed
    // ASSERT leaves the function at once and later tests would go on trusting the test
    // certificate.
    const bool done = waitForEvent("disconnected");
    QSslConfiguration::setDefaultConfiguration(original);
    ASSERT_TRUE(done) << events.join('|').toStdString();
    EXPECT_EQ(events, QStringList({"connected", "login", "count:0", "disconnected"}));
    expectCleanScript();
}

}  // namespace
