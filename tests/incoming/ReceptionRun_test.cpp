// Reception runs against a scripted POP3 server: the order of fetches and deletions, what stays
// on the server when a message cannot be handled or the connection drops, each message
// delivered once whatever happens to the session or the program, the watchdog, the stamps and
// the quit wait.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>
#include <optional>

#include "../support/ImmutableFolder.h"
#include "../support/PlayedShare.h"
#include "Pop3Client.h"
#include "incoming/DeliveryRecord.h"
#include "incoming/ReceptionRun.h"
#include "incoming/StagedFiles.h"
#include "support/ReceptionKit.h"

using namespace reception_kit;

namespace {

class ReceptionRunTest : public ::testing::Test {
protected:
    ReceptionRunTest() {
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(server.port());
        gateway.app().settings().fpop3 = "127.0.0.1";
        gateway.app().settings().fcomptepop3 = "dest";
        gateway.app().settings().fpassword = "secret";
    }

    void deliverToMailbox(const QByteArray& text) {
        server.mailbox << composeMail(gateway.encrypt(text)).toBytes();
    }
    // Starts a run and waits for its end.
    void run() {
        gateway.app().LancerReception();
        ASSERT_TRUE(waitFor([this] { return !gateway.app().status().receiveInProgress(); }));
        waitFor([] { return false; }, 100);  // lets the QUIT reach the server
    }
    QByteArray document(const QString& stamp) const {
        return readFile(gateway.reception(stamp + ".txt"));
    }
    // A scripted server of a table row's own, which the next runs fetch from.
    std::unique_ptr<FakePop3Server> mailboxOfItsOwn() {
        auto own = std::make_unique<FakePop3Server>();
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(own->port());
        return own;
    }
    // The text of a row's message: the row's name and what the message is.
    static auto rowText(const char* row) {
        return [row](const char* what) { return QByteArray(row) + ' ' + what + '\n'; };
    }
    // The mark of the hidden names this gateway stages, and a hidden name of its own.
    QString mark() { return ReceptionRun::of(gateway.window().receptionPipeline()).stagingMark(); }
    QString ownHidden(const QString& stem, const char* random) {
        return "." + stem + "." + mark() + "-" + random + ".tmp";
    }
    // How many files of the reception folder hold exactly this text.
    int copiesOf(const QByteArray& text) const {
        int copies = 0;
        for (const QString& name : entries(gateway.reception()))
            copies += readFile(gateway.reception(name)) == text ? 1 : 0;
        return copies;
    }

    FixedClock clock{QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2))};
    ScopedClock scoped{clock};
    Gateway gateway;
    FakePop3Server server;
};

TEST_F(ReceptionRunTest, DrainsFromTheHighestNumberDownEachAfterTheLastDeletion) {
    for (const char* text : {"un\n", "deux\n", "trois\n"}) deliverToMailbox(text);
    run();

    QList<QByteArray> order;
    for (const QByteArray& c : server.commands)
        if (c.startsWith("RETR") || c.startsWith("DELE") || c == "QUIT") order << c;
    EXPECT_EQ(order, (QList<QByteArray>{"RETR 3", "DELE 3", "RETR 2", "DELE 2", "RETR 1", "DELE 1",
                                        "QUIT"}));
    EXPECT_TRUE(server.mailbox.isEmpty());
    // One connection, one date and time; serials in the order of the fetches. The LF of the
    // decrypted text became CR (the default line-end setting).
    EXPECT_EQ(document("20140305-090702-1000"), "trois\r");
    EXPECT_EQ(document("20140305-090702-1001"), "deux\r");
    EXPECT_EQ(document("20140305-090702-1002"), "un\r");
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 3);
    EXPECT_EQ(gateway.app().status().receiveCount(), 3);
    EXPECT_EQ(gateway.window().statictextreceivecount().text(), "3");
    EXPECT_EQ(gateway.window().StaticTextReceivelast().text(), "09:07:02");
}

TEST_F(ReceptionRunTest, EmptyMailboxQuitsQuietly) {
    run();
    EXPECT_TRUE(server.commands.contains("QUIT"));
    EXPECT_FALSE(server.commands.contains("RETR 1"));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t"), 0);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR"), 0);
}

TEST_F(ReceptionRunTest, SessionLostAfterADeletionDeletesThatMessageWithoutDeliveringItAgain) {
    deliverToMailbox("premier\n");
    deliverToMailbox("second\n");
    server.dropInRetr = 1;
    run();
    // Message 2 was handled and deleted, but the deletion was never committed by QUIT.
    EXPECT_EQ(server.mailbox.size(), 2);

    clock.advanceSeconds(60);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(server.retrievals(2), 1);
    EXPECT_EQ(copiesOf("second\r"), 1);
    EXPECT_EQ(copiesOf("premier\r"), 1);
    EXPECT_EQ(document("20140305-090702-1000"), "second\r");
    EXPECT_EQ(document("20140305-090802-1000"), "premier\r");
    EXPECT_TRUE(gateway.logged("RECEPTION DEJA REMIS\t\t20140305-090702-1000"));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 2);
    EXPECT_EQ(gateway.app().status().receiveCount(), 2);
}

TEST_F(ReceptionRunTest, DeletionsLostAtQuitOrAfterATimeOutAreRedoneWithoutDelivery) {
    for (const char* text : {"un\n", "deux\n", "trois\n"}) deliverToMailbox(text);
    server.dropAtQuit = true;
    run();
    EXPECT_EQ(server.mailbox.size(), 3);
    // The next session stalls on its deletion: the client's time-out ends the run.
    gateway.window().TCPSocket2().setTimeoutMs(300);
    server.stallOn = "DELE 3";
    clock.advanceSeconds(60);
    run();
    EXPECT_EQ(server.mailbox.size(), 3);
    gateway.window().TCPSocket2().setTimeoutMs(60000);
    clock.advanceSeconds(60);
    run();

    EXPECT_TRUE(server.mailbox.isEmpty());
    for (const char* text : {"un\r", "deux\r", "trois\r"}) EXPECT_EQ(copiesOf(text), 1) << text;
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(server.retrievals(n), 1) << n;
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 3);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t"), 4);
    // The record forgets the messages once the server no longer lists them.
    clock.advanceSeconds(60);
    run();
    EXPECT_EQ(readFile(gateway.path("Documents/ZoreviMV-UIDL.txt")), "RerOzaviv UIDL 1\n");
}

// Listed once, drained in one session: its QUIT keeps the deletions (a lost one is made good by
// the record of the messages' bytes).
TEST_F(ReceptionRunTest, ServerWithoutUniqueIdsIsDrainedInOneSession) {
    server.withUidl = false;
    for (const char* text : {"un\n", "deux\n"}) deliverToMailbox(text);
    run();

    QList<QByteArray> order;
    for (const QByteArray& c : server.commands)
        if (!c.startsWith("CAPA") && !c.startsWith("USER") && !c.startsWith("PASS")) order << c;
    EXPECT_EQ(order, (QList<QByteArray>{"STAT", "LIST", "UIDL", "RETR 2", "DELE 2", "RETR 1",
                                        "DELE 1", "QUIT"}));
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("un\r"), 1);
    EXPECT_EQ(copiesOf("deux\r"), 1);
    EXPECT_FALSE(gateway.app().status().receiveInProgress());
}

// Two messages, the first session's QUIT cut after both were delivered and deleted: each message
// is recorded by its bytes before it is published, so whatever the UIDL answer, the next session
// deletes it without delivering it again. An answer that leaves messages out still gives the
// ids it names.
TEST_F(ReceptionRunTest, EachMessageIsDeliveredOnceWhateverTheUidlAnswerWhenTheQuitIsCut) {
    struct Row {
        const char* name;
        std::function<void(FakePop3Server&)> answer;
    };
    const Row rows[] = {
        {"complete", [](FakePop3Server&) {}},
        {"names one number beyond the count", [](FakePop3Server& s) { s.uidlNoise = "3 au-dela"; }},
        {"silent on the oldest", [](FakePop3Server& s) { s.unlisted << s.mailbox[0]; }},
        {"refused", [](FakePop3Server& s) { s.withUidl = false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        FakePop3Server& mailbox = *own;
        const auto text = rowText(row.name);
        for (const char* what : {"premier", "second"})
            mailbox.mailbox << composeMail(gateway.encrypt(text(what))).toBytes();
        row.answer(mailbox);
        mailbox.dropAtQuit = true;
        for (int run = 0; run < 4 && !mailbox.mailbox.isEmpty(); ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }

        EXPECT_TRUE(mailbox.mailbox.isEmpty());
        for (const char* what : {"premier", "second"})
            EXPECT_EQ(copiesOf(text(what).replace('\n', '\r')), 1) << what;
    }
}

// One message the server never hands over (its RETR refused at every session) and a new message
// delivered at each run: the record keeps the one delivered last, and of the others no more
// than the digests it keeps for a while. An unreadable message holds back nothing but itself.
TEST_F(ReceptionRunTest, AMessageThatCannotBeReadHoldsBackNothingButItself) {
    server.mailbox << composeMail(gateway.encrypt("illisible\n")).toBytes();
    server.refusedRetr = {1};
    for (int run = 0; run < 12; ++run) {
        deliverToMailbox("nouveau " + QByteArray::number(run) + '\n');
        clock.advanceSeconds(30);
        this->run();
        ASSERT_EQ(server.mailbox.size(), 1) << run;
    }
    DeliveryRecord record(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    QString why;
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    int byUniqueId = 0;
    for (const DeliveryRecord::Key& key : record.keys())
        byUniqueId += DeliveryRecord::isByBytes(key.uid) ? 0 : 1;
    EXPECT_EQ(byUniqueId, 1);
    EXPECT_LE(record.keys().size(), 1 + DeliveryRecord::kDigestWindow);
}

// A record an older program wrote (an entry without digest) and a UIDL answer that always leaves
// one message out: the messages it names are taken by their ids, the one it leaves out by its
// bytes, and the older entry holds the mailbox back for one session at most.
TEST_F(ReceptionRunTest, AnOlderEntryNeverHoldsTheMailboxBackForMoreThanOneSession) {
    struct Row {
        const char* name;
        bool olderMessageLeftOut;  // the message the older entry names is the one left out
        int runs;                  // until the mailbox is drained
    };
    for (const Row row : {Row{"a new message left out", false, 1},
                          Row{"the older entry's message left out", true, 2}}) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        FakePop3Server& mailbox = *own;
        const auto text = rowText(row.name);
        const QByteArray older = composeMail(gateway.encrypt(text("remis avant"))).toBytes();
        mailbox.mailbox << older;
        for (const char* what : {"nouveau 1", "nouveau 2"})
            mailbox.mailbox << composeMail(gateway.encrypt(text(what))).toBytes();
        writeFile(gateway.path("Documents/ZoreviMV-UIDL.txt"),
                  "RerOzaviv UIDL 1\nD\tdest%40127.0.0.1\t" + FakePop3Server::uidOf(older) +
                      "\t20140305-090000-1000\n");
        mailbox.unlisted << mailbox.mailbox[row.olderMessageLeftOut ? 0 : 1];
        int runs = 0;
        const QByteArray second = text("nouveau 2").replace('\n', '\r');
        const QByteArray first = text("nouveau 1").replace('\n', '\r');
        while (runs < 4 && !mailbox.mailbox.isEmpty()) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
            ++runs;
        }
        EXPECT_EQ(runs, row.runs);
        EXPECT_EQ(copiesOf(first), 1);
        EXPECT_EQ(copiesOf(second), 1);
        QFile::remove(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    }
}

// Two messages delivered and recorded whose deletions were lost with the QUIT; then sessions
// whose unique ids cannot be read, and a new message. Each message is known by its bytes: the
// two are deleted without being delivered again, the new one is delivered once, and the mailbox
// is drained although UIDL never answers again.
TEST_F(ReceptionRunTest, AMessageDeliveredBeforeTheUniqueIdsFailIsNotDeliveredAgain) {
    struct Row {
        const char* name;
        std::function<void(FakePop3Server&, const QByteArray& delivered, const QByteArray& fresh)>
            breakIds;
    };
    const Row rows[] = {
        {"UIDL refused", [](FakePop3Server& s, auto&, auto&) { s.withUidl = false; }},
        {"UIDL line malformed", [](FakePop3Server& s, auto&, auto&) { s.uidlNoise = "1 x y"; }},
        // The new message is listed under the id of one delivered before.
        {"one id for two messages",
         [](FakePop3Server& s, const QByteArray& delivered, const QByteArray& fresh) {
             s.uidlOf.insert(fresh, FakePop3Server::uidOf(delivered));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        FakePop3Server& mailbox = *own;
        const auto text = rowText(row.name);
        const QByteArray first = composeMail(gateway.encrypt(text("premier"))).toBytes();
        const QByteArray second = composeMail(gateway.encrypt(text("second"))).toBytes();
        const QByteArray fresh = composeMail(gateway.encrypt(text("nouveau"))).toBytes();
        mailbox.mailbox << first << second;
        mailbox.dropAtQuit = true;
        clock.advanceSeconds(30);
        ASSERT_TRUE(runReception(gateway.app()));
        ASSERT_EQ(mailbox.mailbox.size(), 2);  // delivered, deletions lost

        row.breakIds(mailbox, second, fresh);
        mailbox.mailbox << fresh;
        const int alreadyDelivered = gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t");
        for (int run = 0; run < 2; ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }

        EXPECT_TRUE(mailbox.mailbox.isEmpty());
        for (const char* what : {"premier", "second", "nouveau"}) {
            const QByteArray delivered = text(what).replace('\n', '\r');
            EXPECT_EQ(copiesOf(delivered), 1) << what;
        }
        EXPECT_EQ(gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t"), alreadyDelivered + 2);
        EXPECT_FALSE(gateway.app().status().receiveInProgress());
    }
    // Once the mailbox is empty, the record forgets the account's messages.
    ReceptionRun::of(gateway.window().receptionPipeline()).setPort(server.port());
    run();
    EXPECT_EQ(readFile(gateway.path("Documents/ZoreviMV-UIDL.txt")), "RerOzaviv UIDL 1\n");
}

// Two messages delivered and recorded whose deletions were lost with the QUIT, then a UIDL
// answer that does not name them as the record does. Each is known by its bytes: deleted
// without being delivered again, and a new message is delivered once.
TEST_F(ReceptionRunTest, AMessageTheUniqueIdsNoLongerNameIsNotDeliveredAgain) {
    struct Row {
        const char* name;
        std::function<void(FakePop3Server&, const QList<QByteArray>& messages)> changeIds;
        QByteArray unread;  // why the listing is not read; empty when it is
    };
    const QByteArray unreadable =
        "RECEPTION ERR\tRéponse UIDL illisible, messages pris sans identifiant\t";
    const Row rows[] = {
        {"UIDL answer empty",
         [](FakePop3Server& s, auto& messages) {
             for (const QByteArray& message : messages) s.unlisted << message;
         },
         "unique ids for 0 of 3 messages"},
        {"UIDL answer silent on message 1",
         [](FakePop3Server& s, auto& messages) { s.unlisted << messages[0]; },
         "unique ids for 2 of 3 messages"},
        // Dovecot after a UIDVALIDITY change or an index rebuild.
        {"listed under new ids",
         [](FakePop3Server& s, auto& messages) {
             for (int n = 0; n < messages.size(); ++n)
                 s.uidlOf.insert(messages[n], "neuf-" + QByteArray::number(n + 1));
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        FakePop3Server& mailbox = *own;
        const auto text = rowText(row.name);
        const QByteArray first = composeMail(gateway.encrypt(text("premier"))).toBytes();
        const QByteArray second = composeMail(gateway.encrypt(text("second"))).toBytes();
        const QByteArray fresh = composeMail(gateway.encrypt(text("nouveau"))).toBytes();
        mailbox.mailbox << first << second;
        mailbox.dropAtQuit = true;
        clock.advanceSeconds(30);
        ASSERT_TRUE(runReception(gateway.app()));
        ASSERT_EQ(mailbox.mailbox.size(), 2);  // delivered, deletions lost

        mailbox.mailbox << fresh;
        row.changeIds(mailbox, mailbox.mailbox);
        const int alreadyDelivered = gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t");
        const int told = gateway.loggedStartingWith(unreadable);
        for (int run = 0; run < 2; ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }

        EXPECT_TRUE(mailbox.mailbox.isEmpty());
        for (const char* what : {"premier", "second", "nouveau"}) {
            const QByteArray delivered = text(what).replace('\n', '\r');
            EXPECT_EQ(copiesOf(delivered), 1) << what;
        }
        EXPECT_EQ(gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t"), alreadyDelivered + 2);
        EXPECT_EQ(gateway.loggedStartingWith(unreadable), told + (row.unread.isEmpty() ? 0 : 1));
        if (!row.unread.isEmpty()) {
            EXPECT_TRUE(gateway.logged(unreadable + row.unread));
        }
        EXPECT_FALSE(gateway.app().status().receiveInProgress());
    }
}

// A message listed under a new id is known by its bytes: delivered before, it is deleted without
// being delivered again and recorded under that id, so that the next session deletes it unread;
// pending (its files could not all be put in place), it stays on the server. The ids the server
// no longer lists are forgotten once each message under a new id was compared.
TEST_F(ReceptionRunTest, AMessageListedUnderANewIdIsKnownByItsBytes) {
    const QByteArray delivered = composeMail(gateway.encrypt("remis\n")).toBytes();
    const QByteArray pending = composeMail(gateway.encrypt("en attente\n")).toBytes();
    server.mailbox << delivered;
    server.dropAtQuit = true;
    run();
    ASSERT_EQ(server.mailbox.size(), 1);  // delivered, deletion lost

    // What a run left that could not put the other message's document in place.
    const QByteArray account = "dest@127.0.0.1";
    const QString path = gateway.path("Documents/ZoreviMV-UIDL.txt");
    const QString stamp = "20140305-090000-1000";
    const QString hidden = gateway.reception("." + stamp + ".txt.Ab12Cd.tmp");
    writeFile(hidden, "document en attente");
    writeFile(gateway.reception(stamp + ".txt"), "déjà là");
    DeliveryRecord record(path);
    QString why;
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    record.setPending({account, "ancien-2"},
                      {.stamp = stamp,
                       .done = false,
                       .delivered = true,
                       .items = {{hidden, gateway.reception(stamp + ".txt")}},
                       .logLines = {"RECEPTION\t\t" + stamp.toUtf8() + "\t"},
                       .digest = DeliveryRecord::digestOf(pending)});
    ASSERT_TRUE(record.save(&why)) << why.toStdString();

    server.mailbox << pending;
    server.uidlOf.insert(delivered, "neuf-1");
    server.uidlOf.insert(pending, "neuf-2");
    server.dropAtQuit = true;
    clock.advanceSeconds(60);
    run();
    ASSERT_EQ(server.mailbox.size(), 2);  // the deletion lost again
    clock.advanceSeconds(60);
    run();

    EXPECT_EQ(server.mailbox, QList<QByteArray>{pending});
    EXPECT_EQ(server.retrievals(1), 2);  // not read by the third session
    EXPECT_EQ(copiesOf("remis\r"), 1);
    EXPECT_EQ(copiesOf("en attente\r"), 0);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t20140305-090702-1000"), 2);
    EXPECT_EQ(gateway.loggedStartingWith(
                  "RECEPTION ERR\tMessage en attente laissé sur le serveur\t" + stamp.toUtf8()),
              2);
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    ASSERT_NE(record.find(account, "neuf-1"), nullptr);
    EXPECT_TRUE(record.find(account, "neuf-1")->done);
    EXPECT_EQ(record.find(account, FakePop3Server::uidOf(delivered)), nullptr);
    ASSERT_NE(record.find(account, "ancien-2"), nullptr);
    EXPECT_FALSE(record.find(account, "ancien-2")->done);
}

// A record an older program wrote knows its messages by their unique ids alone: while the ids
// cannot be read, the messages are left on the server for one session, which is said once; then
// they are taken, as nothing can tell them from new ones.
TEST_F(ReceptionRunTest,
       WithoutUniqueIdsTheMailboxWaitsOneSessionWhileTheRecordKnowsAMessageByItsIdAlone) {
    const QByteArray delivered = composeMail(gateway.encrypt("remis avant\n")).toBytes();
    server.mailbox << delivered;
    deliverToMailbox("nouveau\n");
    writeFile(gateway.path("Documents/ZoreviMV-UIDL.txt"),
              "RerOzaviv UIDL 1\nD\tdest%40127.0.0.1\t" + FakePop3Server::uidOf(delivered) +
                  "\t20140305-090000-1000\n");
    server.withUidl = false;
    const QByteArray left =
        "RECEPTION ERR\tMessages sans identifiant UIDL laissés sur le serveur, le registre ne "
        "peut les reconnaître\t-ERR unknown";
    run();
    EXPECT_EQ(server.mailbox.size(), 2);
    EXPECT_EQ(server.retrievals(1) + server.retrievals(2), 0);
    EXPECT_EQ(gateway.loggedStartingWith(left), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR"), 1);

    clock.advanceSeconds(30);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("nouveau\r"), 1);
    EXPECT_EQ(copiesOf("remis avant\r"), 1);
    EXPECT_EQ(gateway.loggedStartingWith(left), 1);
    EXPECT_EQ(gateway.loggedStartingWith("ATTENTION\tMessages sans identifiant UIDL pris, le "
                                         "registre ancien ne peut les reconnaître"),
              1);
}

// A line over the POP3 client's line bound: that message stays on the server, said once while it
// stays (each time when it has no unique id to be known by), and the older ones are delivered.
TEST_F(ReceptionRunTest, AMessageWithALineOverTheLineBoundStaysAndTheOlderOnesAreDelivered) {
    for (const bool withUidl : {true, false}) {
        SCOPED_TRACE(withUidl ? "with unique ids" : "without unique ids");
        FakePop3Server mailbox;
        mailbox.withUidl = withUidl;
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(mailbox.port());
        const QByteArray longLine = "Subject: ligne longue\r\n\r\n" +
                                    QByteArray(1024 * 1024 + 512 * 1024, 'x') + "\r\nfin\r\n";
        mailbox.mailbox << composeMail(gateway.encrypt("plus ancien\n")).toBytes() << longLine
                        << composeMail(gateway.encrypt("plus recent\n")).toBytes();
        const QByteArray told =
            "RECEPTION ERR\tMessage à ligne trop longue laissé sur le serveur\t";
        const int before = gateway.loggedStartingWith(told);
        for (int run = 0; run < 3; ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }

        EXPECT_EQ(mailbox.mailbox, QList<QByteArray>{longLine});
        EXPECT_TRUE(gateway.logged(told + "2\t" + QByteArray::number(longLine.size()) + " octets"));
        // Number 2 at first, then number 1 once the others have gone.
        const int longRetrievals = mailbox.retrievals(2) + mailbox.retrievals(1) - 1;
        EXPECT_EQ(longRetrievals, withUidl ? 1 : 3);
        EXPECT_EQ(gateway.loggedStartingWith(told) - before, withUidl ? 1 : 3);
        EXPECT_FALSE(gateway.app().status().receiveInProgress());
    }
    EXPECT_EQ(copiesOf("plus ancien\r"), 2);
    EXPECT_EQ(copiesOf("plus recent\r"), 2);
}

TEST_F(ReceptionRunTest, MessagesThatAlwaysFailStayWhileTheOlderOnesAreDelivered) {
    gateway.app().settings().fmonitoringOK = true;
    deliverToMailbox("plus ancien\n");
    server.mailbox << composeMail("<MONITORREQ><REQID>1</REQID>").toBytes();
    deliverToMailbox(QByteArray(4000, 'x') + '\n');
    deliverToMailbox("refuse\n");
    deliverToMailbox("recent\n");
    server.refusedRetr = {4};
    // Without the sizes from LIST, the bound is kept while the message is read.
    server.withList = false;
    gateway.window().TCPSocket2().setMaxMessageBytes(3000);
    gateway.app().settings().fTxFolderItems.clear();  // the monitoring reply cannot be written
    run();

    // 5 delivered; 4 refused, 3 too large, 2 unwritable: each stays, with its line; 1 delivered.
    EXPECT_EQ(server.mailbox.size(), 3);
    EXPECT_EQ(copiesOf("recent\r"), 1);
    EXPECT_EQ(copiesOf("plus ancien\r"), 1);
    EXPECT_TRUE(gateway.logged("RECEPTION ERR\t-ERR refused"));
    EXPECT_EQ(gateway.loggedStartingWith(
                  "RECEPTION ERR\tMessage trop volumineux laissé sur le serveur\t3\t"),
              1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 2);
    for (const QString& name : entries(gateway.reception()))
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    EXPECT_FALSE(gateway.app().status().receiveInProgress());
}

TEST_F(ReceptionRunTest, AMessageOverTheSizeBoundIsNeitherFetchedNorLoggedAgain) {
    for (const bool withUidl : {true, false}) {
        SCOPED_TRACE(withUidl ? "with unique ids" : "without unique ids");
        FakePop3Server mailbox;
        mailbox.withUidl = withUidl;
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(mailbox.port());
        const QByteArray big = composeMail(gateway.encrypt(QByteArray(4000, 'x') + '\n')).toBytes();
        mailbox.mailbox << composeMail(gateway.encrypt("ancien\n")).toBytes() << big
                        << composeMail(gateway.encrypt("recent\n")).toBytes();
        gateway.window().TCPSocket2().setMaxMessageBytes(3000);
        const QByteArray line =
            "RECEPTION ERR\tMessage trop volumineux laissé sur le serveur\t2\t" +
            QByteArray::number(big.size()) + " octets";
        const int logged = gateway.loggedStartingWith("RECEPTION ERR\tMessage trop volumineux");
        for (int run = 0; run < 3; ++run) {
            clock.advanceSeconds(30);
            runReception(gateway.app());
        }

        EXPECT_EQ(mailbox.mailbox, QList<QByteArray>{big});
        // The big message was number 2, then number 1 once the others had gone: never fetched.
        EXPECT_EQ(mailbox.retrievals(3), 1);
        EXPECT_EQ(mailbox.retrievals(2), 0);
        EXPECT_EQ(mailbox.retrievals(1), 1);
        EXPECT_TRUE(gateway.logged(line));
        EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage trop volumineux"), logged + 1);
        EXPECT_FALSE(gateway.app().status().receiveInProgress());
    }
    EXPECT_EQ(copiesOf("recent\r"), 2);
    EXPECT_EQ(copiesOf("ancien\r"), 2);
}

// Messages over the bound that have the same size are still different messages: each is logged
// once, with or without unique ids, and none again while it stays on the server.
TEST_F(ReceptionRunTest, EachMessageOverTheSizeBoundIsLoggedOnceEvenWhenSizesMatch) {
    for (const bool withUidl : {true, false}) {
        SCOPED_TRACE(withUidl ? "with unique ids" : "without unique ids");
        FakePop3Server mailbox;
        mailbox.withUidl = withUidl;
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(mailbox.port());
        gateway.window().TCPSocket2().setMaxMessageBytes(3000);
        const auto big = [](char name) {
            return "Subject: grand " + QByteArray(1, name) + "\r\n\r\n" + QByteArray(4000, name) +
                   "\r\n";
        };
        const QByteArray told = "RECEPTION ERR\tMessage trop volumineux laissé sur le serveur\t";
        const int before = gateway.loggedStartingWith(told);
        // Runs once; how many such lines the log has gained since the row began.
        const auto run = [&] {
            clock.advanceSeconds(30);
            EXPECT_TRUE(runReception(gateway.app()));
            return gateway.loggedStartingWith(told) - before;
        };

        mailbox.mailbox << composeMail(gateway.encrypt("ancien\n")).toBytes() << big('A');
        EXPECT_EQ(run(), 1);
        mailbox.mailbox << big('B');  // same size, another message
        EXPECT_EQ(run(), 2);
        EXPECT_EQ(run(), 2);
        mailbox.mailbox.removeFirst();  // the owner took A away
        EXPECT_EQ(run(), 2);
        mailbox.mailbox << big('C');
        EXPECT_EQ(run(), 3);

        EXPECT_EQ(mailbox.mailbox, (QList<QByteArray>{big('B'), big('C')}));
        EXPECT_EQ(mailbox.retrievals(2), 0);
        EXPECT_EQ(mailbox.retrievals(1), 1);  // the small message only
    }
}

// Without the sizes from LIST a message over the bound is only found while it is read. With its
// unique id it is remembered then: logged once and not fetched again while the server lists it,
// also once the sizes come back. Without unique id nor size it has no identity: each run reads it
// and says so.
TEST_F(ReceptionRunTest, AMessageFoundOverTheBoundWhileReadIsFetchedAndLoggedOnceByItsUniqueId) {
    struct Row {
        const char* name;
        bool withList;
        QByteArray listNoise;
        bool withUidl;
        int lines;       // after three runs, then after a fourth with the sizes listed
        int retrievals;  // of the big message, the same
    };
    const Row rows[] = {
        {"LIST refused", false, {}, true, 1, 1},
        {"LIST unreadable", true, "1 many", true, 1, 1},
        {"neither LIST nor UIDL", false, {}, false, 3, 3},
    };
    const QByteArray told = "RECEPTION ERR\tMessage trop volumineux laissé sur le serveur\t";
    const QByteArray readOver = "RECEPTION ERR\tmessage ";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePop3Server mailbox;
        mailbox.withList = row.withList;
        mailbox.listNoise = row.listNoise;
        mailbox.withUidl = row.withUidl;
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(mailbox.port());
        gateway.window().TCPSocket2().setMaxMessageBytes(3000);
        const QByteArray big = composeMail(gateway.encrypt(QByteArray(4000, 'x') + '\n')).toBytes();
        mailbox.mailbox << composeMail(gateway.encrypt("ancien\n")).toBytes() << big
                        << composeMail(gateway.encrypt("recent\n")).toBytes();
        const int before = gateway.loggedStartingWith(told) + gateway.loggedStartingWith(readOver);
        // RETR of the big message: number 2, then number 1 once the others have gone.
        const auto bigRetrievals = [&] {
            return mailbox.retrievals(2) + mailbox.retrievals(1) - 1;
        };
        const auto lines = [&] {
            return gateway.loggedStartingWith(told) + gateway.loggedStartingWith(readOver) - before;
        };
        for (int run = 0; run < 3; ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }
        EXPECT_EQ(mailbox.mailbox, QList<QByteArray>{big});
        EXPECT_EQ(lines(), row.lines);
        EXPECT_EQ(bigRetrievals(), row.retrievals);
        if (row.withUidl) {
            // The size is the one the server would list, read to the message's end.
            EXPECT_TRUE(gateway.logged(told + "2\t" + QByteArray::number(big.size()) + " octets"));
            mailbox.withList = true;
            mailbox.listNoise.clear();
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
            EXPECT_EQ(lines(), row.lines);
            EXPECT_EQ(bigRetrievals(), row.retrievals);
        } else {
            EXPECT_TRUE(gateway.logged(readOver + "1 is larger than 3000 bytes"));
        }
        EXPECT_FALSE(gateway.app().status().receiveInProgress());
    }
}

// Once the server no longer lists a message it is forgotten: the same message put back is a new
// arrival, read and logged again.
TEST_F(ReceptionRunTest, AMessageFoundOverTheBoundIsForgottenOnceTheServerNoLongerListsIt) {
    server.withList = false;
    gateway.window().TCPSocket2().setMaxMessageBytes(3000);
    const QByteArray big = composeMail(gateway.encrypt(QByteArray(4000, 'x') + '\n')).toBytes();
    const QByteArray told = "RECEPTION ERR\tMessage trop volumineux laissé sur le serveur\t1\t";
    server.mailbox << big;
    run();
    run();
    EXPECT_EQ(gateway.loggedStartingWith(told), 1);
    server.mailbox = {composeMail(gateway.encrypt("seul\n")).toBytes()};
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    server.mailbox << big;
    run();
    run();
    EXPECT_EQ(gateway.loggedStartingWith(told), 2);
    EXPECT_EQ(server.retrievals(1), 3);  // big, the small one, big again
}

// A listing that cannot be read is taken as refused: the mailbox is drained all the same, and
// the fault is logged once while it lasts, and once more when it comes back.
TEST_F(ReceptionRunTest, AnUnreadableListingIsTakenAsRefusedAndLoggedOnceWhileItLasts) {
    struct Row {
        const char* listing;
        QByteArray FakePop3Server::*noise;
        QByteArray line;
    };
    const Row rows[] = {
        {"LIST", &FakePop3Server::listNoise,
         "RECEPTION ERR\tRéponse LIST illisible, messages pris sans leur taille\t"
         "malformed LIST line: 1 many"},
        {"UIDL", &FakePop3Server::uidlNoise,
         "RECEPTION ERR\tRéponse UIDL illisible, messages pris sans identifiant\t"
         "malformed UIDL line: 1 has two words"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.listing);
        FakePop3Server mailbox;
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(mailbox.port());
        const QByteArray noise = row.line.mid(row.line.indexOf(" line: ") + 7);
        mailbox.*row.noise = noise;
        const int errors = gateway.loggedStartingWith("RECEPTION ERR");
        int serial = 0;
        const auto deliverAndRun = [&](int messages) {
            for (int i = 0; i < messages; ++i)
                mailbox.mailbox << composeMail(gateway.encrypt(QByteArray(row.listing) + ' ' +
                                                               QByteArray::number(++serial) + '\n'))
                                       .toBytes();
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
            EXPECT_TRUE(mailbox.mailbox.isEmpty()) << "after message " << serial;
        };
        deliverAndRun(2);
        deliverAndRun(1);
        EXPECT_EQ(gateway.loggedStartingWith(row.line), 1);
        mailbox.*row.noise = QByteArray();  // mended
        deliverAndRun(1);
        mailbox.*row.noise = noise;  // broken again
        deliverAndRun(1);
        deliverAndRun(1);

        EXPECT_EQ(gateway.loggedStartingWith(row.line), 2);
        EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR"), errors + 2);
        for (int n = 1; n <= serial; ++n) {
            const QByteArray text = QByteArray(row.listing) + ' ' + QByteArray::number(n) + '\r';
            EXPECT_EQ(copiesOf(text), 1) << text.constData();
        }
    }
}

TEST_F(ReceptionRunTest, AMessageLeftPendingByAKillIsCompletedAndLeftoversRemoved) {
    deliverToMailbox("pendant\n");
    deliverToMailbox("avant\n");
    const QByteArray pendingUid = FakePop3Server::uidOf(server.mailbox[0]);
    const QString stamp = "20140305-090000-1000";
    // What a run killed after recording message 1 pending leaves: its hidden document, its
    // record line; and the hidden files of message 2, killed before it was recorded.
    const QString hidden = gateway.reception("." + stamp + ".txt.Ab12Cd.tmp");
    writeFile(hidden, "pendant\r");
    writeFile(gateway.reception(ownHidden("20140305-090000-1001.txt", "Zz99Yy")), "avant\r");
    writeFile(gateway.errorFolder() + '/' + ownHidden("20140305-090000-1001.0.x", "Qq11Rr"),
              "copie");
    // Its container folder too, holding a file named in Windows-1252.
    const QString unpacked = gateway.reception(ownHidden("20140305-090000-1001.f0", "Pp22Oo"));
    QDir().mkdir(unpacked);
    const QByteArray windowsName = QFile::encodeName(unpacked) + "/r\xE9sultat.txt";
    std::FILE* decrypted = std::fopen(windowsName.constData(), "wb");
    ASSERT_NE(decrypted, nullptr);
    std::fclose(decrypted);
    writeFile(gateway.reception(".autre-programme.tmp"), "not ours");
    writeFile(gateway.path("Documents/.ZoreviMV-UIDL.txt.Kk77Jj.tmp"), "half a record");
    DeliveryRecord record(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    record.setPending({"dest@127.0.0.1", pendingUid},
                      {.stamp = stamp,
                       .done = false,
                       .delivered = true,
                       .items = {{hidden, gateway.reception(stamp + ".txt")}},
                       .logLines = {"RECEPTION\t\t" + stamp.toUtf8() + "\t"}});
    QString why;
    ASSERT_TRUE(record.save(&why)) << why.toStdString();
    run();

    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(server.retrievals(1), 0);
    EXPECT_EQ(document(stamp), "pendant\r");
    EXPECT_EQ(document("20140305-090702-1000"), "avant\r");
    EXPECT_EQ(entries(gateway.reception()),
              (QStringList{".autre-programme.tmp", "20140305-090000-1000.txt",
                           "20140305-090702-1000.txt"}));
    EXPECT_TRUE(entries(gateway.errorFolder()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(gateway.path("Documents/.ZoreviMV-UIDL.txt.Kk77Jj.tmp")));
    EXPECT_TRUE(gateway.logged("RECEPTION\t\t" + stamp.toUtf8() + "\t"));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 2);
    EXPECT_EQ(gateway.app().status().receiveCount(), 2);
}

TEST_F(ReceptionRunTest, ALeftoverThatCannotBeRemovedIsTold) {
    const QString leftover = gateway.reception(ownHidden("20140305-090000-1001.f0", "Pp22Oo"));
    QDir().mkdir(leftover);
    writeFile(leftover + "/doc.txt", "decrypted");
    {
        const ImmutableFolder locked(leftover);
        if (!locked.set()) GTEST_SKIP() << "chattr +i not available here";
        run();
    }
    EXPECT_TRUE(gateway.logged("RECEPTION ERR\tSuppression impossible\t" + leftover.toUtf8()));
}

// A Reply-To that reads like a hidden staging name never names a sender's folder, and a hidden
// folder of that name that an earlier version made (documents delivered in it) survives every
// start's clean-up: only what the reception itself stages is removed.
TEST_F(ReceptionRunTest, TheCleanUpRemovesOnlyWhatTheReceptionStaged) {
    gateway.app().settings().f1dossierParExp = true;
    const QString hiddenSender = ".20000101-000000-1.report.tmp";
    const QString earlier = gateway.reception(hiddenSender);
    QDir().mkdir(earlier);
    writeFile(earlier + "/20000101-000000-1.txt", "remis\r");
    // Staged, not recorded.
    QDir().mkdir(gateway.reception(ownHidden("20000101-000000-1.f0", "AbCdEf")));
    writeFile(gateway.reception(ownHidden("20000101-000000-1.txt", "Zz99Yy")), "staged");
    server.mailbox
        << composeMail(gateway.encrypt("nouveau\n"), hiddenSender + "@lab.example").toBytes();
    run();
    // The next start's clean-up, of every folder the reception stages in.
    for (const QString& folder : {gateway.reception(), earlier})
        EXPECT_TRUE(StagedFiles::removeLeftovers(folder, mark(), {}, {}).isEmpty());

    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(readFile(earlier + "/20000101-000000-1.txt"), "remis\r");
    EXPECT_EQ(entries(earlier), QStringList{"20000101-000000-1.txt"});
    EXPECT_EQ(document("20140305-090702-1000"), "nouveau\r");
    EXPECT_EQ(entries(gateway.reception()),
              (QStringList{hiddenSender, "20140305-090702-1000.txt"}));
    EXPECT_TRUE(
        gateway.logged("RECEPTION ERR REPLYTO\t\t20140305-090702-1000\t" + hiddenSender.toUtf8()));
    // What the run's own clean-up removed is told, path by path.
    for (const QString& staged : {ownHidden("20000101-000000-1.f0", "AbCdEf"),
                                  ownHidden("20000101-000000-1.txt", "Zz99Yy")})
        EXPECT_TRUE(gateway.logged("ATTENTION\tFichier temporaire abandonné supprimé\t" +
                                   gateway.reception(staged).toUtf8()))
            << staged.toStdString();
}

// A message whose plain attachment goes to the error folder and whose container is unpacked
// into a folder, fetched three times from a share. One without a rename that refuses to replace
// (NFS) publishes the folder; one that cannot publish a folder leaves the message on the server,
// recorded pending, without a second copy at any fetch.
TEST_F(ReceptionRunTest, ContainerFoldersArePublishedOnSharesAndAFailureLeavesNoCopies) {
    struct Case {
        const char* name;
        PlayedShare::Kind share;
        bool withUidl;
        bool proxy;      // every attachment stored as received in one folder
        int copies;      // of the plain attachment, in the error folder
        bool delivered;  // the container's folder in place, the message gone
    };
    const Case cases[] = {
        {"NFS, UIDL", PlayedShare::Kind::WithoutNoReplace, true, false, 1, true},
        {"NFS, no UIDL", PlayedShare::Kind::WithoutNoReplace, false, false, 1, true},
        {"NFS, proxy mode", PlayedShare::Kind::WithoutNoReplace, false, true, 0, true},
        // Recorded pending (by its unique id or by its bytes): what is in place stays, and the
        // next runs finish the rest.
        {"no folder, no UIDL", PlayedShare::Kind::NoFolderPublished, false, false, 1, false},
        {"no folder, UIDL", PlayedShare::Kind::NoFolderPublished, true, false, 1, false},
    };
    const QByteArray container = gateway.pack("r.pdf", "PDF");
    for (const Case& c : cases) {
        server.mailbox = {composeMail(gateway.encrypt("corps\n"), {},
                                      {{"note.doc", "plain"}, {"r.pdf.mvz", container}})
                              .toBytes()};
        server.withUidl = c.withUidl;
        gateway.app().settings().fproxymorvella = c.proxy;
        {
            const PlayedShare share(c.share);
            for (int fetch = 0; fetch < 3; ++fetch) {
                clock.advanceSeconds(60);
                run();
            }
        }
        int copies = 0;
        for (const QString& name : entries(gateway.errorFolder()))
            copies += readFile(gateway.errorFolder() + '/' + name) == "plain" ? 1 : 0;
        EXPECT_EQ(copies, c.copies) << c.name;
        EXPECT_EQ(server.mailbox.isEmpty(), c.delivered) << c.name;
        QStringList containers;
        for (const QString& name : entries(gateway.reception()))
            if (!name.startsWith('.') &&
                QFileInfo::exists(gateway.reception(name + (c.proxy ? "/r.pdf.mvz" : "/r.pdf"))))
                containers << name;
        EXPECT_EQ(containers.size(), c.delivered ? 1 : 0) << c.name;
        for (const QString& folder : {gateway.reception(), gateway.errorFolder()}) {
            QDir(folder).removeRecursively();
            QDir().mkdir(folder);
        }
        QFile::remove(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    }
}

// A stop (a kill, a power cut) between the two steps that publish an item on a share without a
// rename that refuses to replace: the empty folder made under the container folder's name, or
// the document's name reserved with the document still hidden. Recorded pending (UIDL), the next
// program's first run finishes it; not recorded, what the stop left goes and the message, still
// on the server, is delivered once. Either way nothing stays beside it: no empty folder, no
// reservation, no second copy, also when the practice software takes whatever it can before the
// next start. Each row is a program of its own, started after the stop.
struct StoppedPublish {
    const char* name;
    bool folder;  // stopped in the container's folder, or in the message's document
    bool withUidl;
    bool taken = false;  // the practice software takes what it can read before the next start
};

void PrintTo(const StoppedPublish& row, std::ostream* out) {
    *out << row.name;
}

class StoppedPublishTest : public ReceptionRunTest,
                           public ::testing::WithParamInterface<StoppedPublish> {
protected:
    static constexpr const char* kStamp = "20140305-090000-1000";

    // What the killed run had staged and, with UIDL, recorded pending: the message's folder and
    // document, the one it was stopped in first.
    void stopInFirstPublish(PlayedShare& share) {
        const StoppedPublish& row = GetParam();
        const QString stamp = kStamp;
        StagedFiles files(mark());
        const auto stageFolder = [&] {
            const QString hidden = files.makeFolder(gateway.reception(), stamp + ".f0");
            writeFile(hidden + "/r.pdf", "PDF");
            files.finishFolder(hidden);
        };
        if (row.folder) stageFolder();
        files.write(gateway.reception(), stamp + ".txt", "corps\r");
        if (!row.folder) stageFolder();
        QString why;
        if (row.withUidl) {
            DeliveryRecord record(gateway.path("Documents/ZoreviMV-UIDL.txt"));
            record.setPending({"dest@127.0.0.1", FakePop3Server::uidOf(server.mailbox[0])},
                              {.stamp = stamp,
                               .done = false,
                               .delivered = true,
                               .items = files.items(),
                               .logLines = {"RECEPTION\t\t" + stamp.toUtf8() + "\t"}});
            ASSERT_TRUE(record.save(&why)) << why.toStdString();
        }
        share.stopBetweenSteps();
        EXPECT_THROW(StagedFiles::publish(files.items(), StagedFiles::Gone::Missing, &why),
                     PlayedShare::Stop);
        const StagedFiles::Item stopped = files.items()[0];
        ASSERT_TRUE(QFileInfo::exists(stopped.hidden));
        ASSERT_TRUE(QFileInfo::exists(stopped.finalPath) ||
                    DurableFile::isReservation(stopped.finalPath, stopped.hidden));
        files.release();  // a stop removes nothing
    }

    // The practice software: every document it can read goes, counted.
    int takeDocuments() {
        int documents = 0;
        for (const QString& name : entries(gateway.reception())) {
            const QString path = gateway.reception(name);
            const QFileInfo info(path);
            if (name.startsWith('.') || info.isDir() || !info.exists()) continue;
            documents += readFile(path) == "corps\r" ? 1 : 0;
            QFile::remove(path);
        }
        return documents;
    }
};

TEST_P(StoppedPublishTest, IsDeliveredOnceByTheNextRun) {
    const StoppedPublish& row = GetParam();
    server.mailbox = {
        composeMail(gateway.encrypt("corps\n"), {}, {{"r.pdf.mvz", gateway.pack("r.pdf", "PDF")}})
            .toBytes()};
    server.withUidl = row.withUidl;
    PlayedShare share(PlayedShare::Kind::WithoutNoReplace);
    stopInFirstPublish(share);
    const int taken = row.taken ? takeDocuments() : 0;

    int runs = 0;
    while (!server.mailbox.isEmpty() && runs < 3) {
        clock.advanceSeconds(60);
        run();
        ++runs;
    }
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(server.mailbox.isEmpty());
    QStringList folders;
    QStringList hidden;
    for (const QString& name : entries(gateway.reception())) {
        if (name.startsWith('.')) hidden << name;
        if (QFileInfo(gateway.reception(name)).isDir()) folders << name;
    }
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString();
    const QStringList all =
        QDir(gateway.reception()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : all)
        EXPECT_FALSE(QFileInfo(gateway.reception(name)).isSymLink()) << name.toStdString();
    ASSERT_EQ(folders.size(), 1) << folders.join(' ').toStdString();
    EXPECT_EQ(readFile(gateway.reception(folders[0] + "/r.pdf")), "PDF");
    EXPECT_EQ(copiesOf("corps\r") + taken, 1);
    if (row.withUidl) {
        EXPECT_TRUE(gateway.logged("RECEPTION\t\t" + QByteArray(kStamp) + "\t"));
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, StoppedPublishTest,
                         ::testing::Values(StoppedPublish{"FolderWithUidl", true, true},
                                           StoppedPublish{"FolderWithoutUidl", true, false},
                                           StoppedPublish{"FileWithUidl", false, true},
                                           StoppedPublish{"FileWithoutUidl", false, false},
                                           StoppedPublish{"FileWithUidlTaken", false, true, true},
                                           StoppedPublish{"FileWithoutUidlTaken", false, false,
                                                          true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The start's clean-up meets what a stop between the two steps of a container folder's publish
// on a share left: the empty folder under the final name goes with the claim and the hidden
// folder, unless a pending message holds them (its next run finishes them). Once the rename was
// done, the folder in place is the published one, even empty (a container that unpacked to
// nothing): only the claim goes.
TEST(StagedFilesCleanUpTest, TheEmptyFolderAStopLeftGoesOnlyWhileItIsTheStoppedPublishsOwn) {
    struct Row {
        const char* name;
        bool pending;
        bool renamed;  // the second step done, not the claim's removal
        QStringList left;
    };
    const QString stamp = "20140305-090000-1000";
    const Row rows[] = {
        {"stopped", false, false, {}},
        {"stopped, pending", true, false, {}},
        {"renamed", false, true, {stamp + ".f0"}},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        PlayedShare share(PlayedShare::Kind::WithoutNoReplace);
        StagedFiles files;
        const QString hidden = files.makeFolder(dir.path(), stamp + ".f0");
        const QString target = dir.filePath(stamp + ".f0");
        share.stopBetweenSteps();
        QString why;
        EXPECT_THROW(StagedFiles::publish(files.items(), StagedFiles::Gone::Missing, &why),
                     PlayedShare::Stop)
            << row.name;
        if (row.renamed) {
            ASSERT_EQ(::rename(QFile::encodeName(hidden).constData(),
                               QFile::encodeName(target).constData()),
                      0);
        }
        const QList<StagedFiles::Item> items = files.items();
        files.release();
        EXPECT_TRUE(StagedFiles::removeLeftovers(dir.path(), {},
                                                 row.pending ? QSet{hidden} : QSet<QString>{}, {})
                        .isEmpty())
            << row.name;
        if (!row.pending) {
            EXPECT_EQ(entries(dir.path()), row.left) << row.name;
            continue;
        }
        EXPECT_EQ(StagedFiles::publish(items, StagedFiles::Gone::InPlace, &why),
                  StagedFiles::Publish::Done)
            << row.name << ": " << why.toStdString();
        EXPECT_EQ(entries(dir.path()), QStringList{stamp + ".f0"}) << row.name;
    }
}

// A stop between the link and the unlink of a document's publish on a share leaves its hidden
// name and its final name as one file. The clean-up removes that final name only, and only when
// it is still that very file: a name the polling application renamed it to, a user's link or a
// de-duplicating tool's link to an earlier document all stay.
TEST(StagedFilesCleanUpTest, OnlyTheFinalNameTheHiddenNameStandsForGoesAndOnlyWhenItIsTheSameFile) {
    struct Row {
        const char* name;
        std::function<void(const QDir& dir, const QString& hidden)> around;
        QStringList left;
    };
    const QString stamp = "20140305-090702-1000";
    const QString hiddenName = "." + stamp + ".txt.Ab12Cd.tmp";
    const auto link = [](const QDir& dir, const QString& from, const QString& to) {
        ASSERT_EQ(::link(QFile::encodeName(dir.filePath(from)).constData(),
                         QFile::encodeName(dir.filePath(to)).constData()),
                  0);
    };
    const Row rows[] = {
        {"stopped between the two steps",
         [&](const QDir& dir, const QString&) { link(dir, hiddenName, stamp + ".txt"); },
         {}},
        {"renamed by the polling application",
         [&](const QDir& dir, const QString&) {
             link(dir, hiddenName, stamp + ".txt");
             ASSERT_TRUE(
                 QFile::rename(dir.filePath(stamp + ".txt"), dir.filePath("resultat-lu.txt")));
         },
         {"resultat-lu.txt"}},
        {"linked by a user",
         [&](const QDir& dir, const QString&) {
             link(dir, hiddenName, stamp + ".txt");
             link(dir, hiddenName, "copie.txt");
         },
         {"copie.txt"}},
        {"linked to an earlier document by a de-duplicating tool",
         [&](const QDir& dir, const QString&) {
             link(dir, hiddenName, "20140101-080000-1000.txt");
         },
         {"20140101-080000-1000.txt"}},
        {"final name another file",
         [&](const QDir& dir, const QString&) { writeFile(dir.filePath(stamp + ".txt"), "autre"); },
         {stamp + ".txt"}},
    };
    for (const Row& row : rows) {
        QTemporaryDir home;
        const QDir dir(home.path());
        writeFile(dir.filePath(hiddenName), "document");
        row.around(dir, hiddenName);
        QStringList removed;
        EXPECT_TRUE(StagedFiles::removeLeftovers(home.path(), {}, {}, {}, &removed).isEmpty())
            << row.name;
        EXPECT_EQ(entries(home.path()), row.left) << row.name;
        for (const QString& name : row.left)
            EXPECT_FALSE(removed.contains(dir.filePath(name))) << row.name;
    }
}

// A claim is honoured only when it names the hidden folder and the final name its own name
// stands for, both in its own folder. A crafted one that names the emission folder or an empty
// folder of the user's is told and left, and so is everything it names.
TEST(StagedFilesCleanUpTest, AClaimNamingAFolderElsewhereIsToldAndLeft) {
    QTemporaryDir home;
    const QDir root(home.path());
    for (const char* folder : {"Reception", "Emission", "Documents/Archives 2014"})
        ASSERT_TRUE(root.mkpath(QString::fromUtf8(folder)));
    const QDir reception(root.filePath("Reception"));
    const QString hidden = reception.filePath(".20140305-090702-1000.f0.AbCdEf.tmp");
    const QString claim = hidden + ".claim";
    for (const char* target : {"Emission", "Documents/Archives 2014", "Reception/autre"}) {
        SCOPED_TRACE(target);
        const QString victim = root.filePath(QString::fromUtf8(target));
        ASSERT_TRUE(root.mkpath(victim));
        ASSERT_TRUE(reception.mkpath(hidden));
        writeFile(claim, QFile::encodeName(hidden) + '\0' + QFile::encodeName(victim));
        QStringList ignored;
        StagedFiles::removeLeftovers(reception.path(), {}, {}, {}, nullptr, &ignored);
        EXPECT_TRUE(QFileInfo(victim).isDir());
        EXPECT_EQ(ignored, QStringList{claim});
        EXPECT_TRUE(QFileInfo::exists(claim));
        QFile::remove(claim);
    }
    // The claim of its own: the empty folder the stop left under the final name goes with it.
    const QString made = reception.filePath("20140305-090702-1000.f0");
    ASSERT_TRUE(reception.mkpath(made));
    ASSERT_TRUE(reception.mkpath(hidden));
    writeFile(claim, QFile::encodeName(hidden) + '\0' + QFile::encodeName(made));
    QStringList ignored;
    StagedFiles::removeLeftovers(reception.path(), {}, {}, {}, nullptr, &ignored);
    EXPECT_TRUE(ignored.isEmpty());
    EXPECT_EQ(entries(reception.path()), QStringList{"autre"});
}

TEST_F(ReceptionRunTest, UnreadableRecordStopsTheRunBeforeAnythingIsTaken) {
    deliverToMailbox("garde\n");
    writeFile(gateway.path("Documents/ZoreviMV-UIDL.txt"), "something else\n");
    run();
    EXPECT_TRUE(server.commands.isEmpty());
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tRegistre UIDL illisible\t"), 1);
}

TEST_F(ReceptionRunTest, UnwritableReceptionFolderLeavesTheMessageOnTheServerUntilItIsFixed) {
    deliverToMailbox("garde-moi\n");
    QDir(gateway.reception()).removeRecursively();
    writeFile(gateway.reception(), "a file where the folder should be");
    run();

    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_FALSE(server.commands.contains("DELE 1"));
    EXPECT_TRUE(server.commands.contains("QUIT"));
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"
                                         "20140305-090702-1000\tDossier de réception"),
              1);
    EXPECT_EQ(gateway.app().status().receiveCount(), 0);

    QFile::remove(gateway.reception());
    QDir().mkdir(gateway.reception());
    clock.advanceSeconds(1);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(document("20140305-090703-1000"), "garde-moi\r");
}

// A share not mounted yet: the runs wait without a connection, say so once, and take the mail
// once the folder is there.
TEST_F(ReceptionRunTest, MissingReceptionFolderIsWaitedForAndSaidOnce) {
    deliverToMailbox("attends-moi\n");
    QDir(gateway.reception()).removeRecursively();
    const QByteArray missing =
        "RECEPTION ERR\tDossier de réception introuvable\t" + gateway.reception().toUtf8();
    run();
    clock.advanceSeconds(30);
    run();
    EXPECT_TRUE(server.commands.isEmpty());
    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_EQ(gateway.loggedStartingWith(missing), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR"), 1);

    QDir().mkdir(gateway.reception());
    clock.advanceSeconds(30);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(document("20140305-090802-1000"), "attends-moi\r");

    // Gone again: said again, once.
    QDir(gateway.reception()).removeRecursively();
    run();
    run();
    EXPECT_EQ(gateway.loggedStartingWith(missing), 2);
}

TEST_F(ReceptionRunTest, StampAlreadyInUseTakesTheNextFreeSerial) {
    deliverToMailbox("nouveau\n");
    writeFile(gateway.reception("20140305-090702-1000.txt"), "earlier run");
    writeFile(gateway.errorFolder() + "/20140305-090702-1001", "earlier error copy");
    run();
    EXPECT_EQ(document("20140305-090702-1000"), "earlier run");
    EXPECT_EQ(document("20140305-090702-1002"), "nouveau\r");
}

TEST_F(ReceptionRunTest, SilentServerEndsTheRunAfterTheBoundLikeAServerError) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ReceptionRun& watchdog = ReceptionRun::of(gateway.window().receptionPipeline());
    watchdog.setPort(silent.serverPort());
    gateway.window().TCPSocket2().setTimeoutMs(600000);
    gateway.app().LancerReception();
    waitFor([] { return false; }, 200);

    clock.advanceSeconds(ReceptionRun::kDefaultNoProgressMs / 1000);
    watchdog.checkProgress();
    EXPECT_TRUE(gateway.app().status().receiveInProgress());  // not past the bound yet
    clock.advanceSeconds(1);
    watchdog.checkProgress();
    EXPECT_FALSE(gateway.app().status().receiveInProgress());
    EXPECT_TRUE(gateway.logged("RECEPTION ERR\tTIMEOUT 181 s"));

    // Reception goes on: the next run starts and drains the real server.
    watchdog.setPort(server.port());
    deliverToMailbox("apres\n");
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
}

TEST_F(ReceptionRunTest, QuitWhileAMessageIsInHandWaitsForItsDeletionAndTakesNoOther) {
    deliverToMailbox("reste\n");
    deliverToMailbox("part\n");
    bool quitAsked = false;
    QObject::connect(&gateway.window().TCPSocket2(), &Pop3Client::MessageReceived, &server, [&] {
        if (quitAsked) return;
        quitAsked = true;
        QTimer::singleShot(0, &gateway.app(), [&] { gateway.app().Quit(); });
    });
    gateway.app().setQuitWaitBoundMs(10000);
    run();

    ASSERT_TRUE(quitAsked);
    EXPECT_EQ(server.mailbox.size(), 1);  // message 2 deleted and committed, message 1 untouched
    EXPECT_EQ(server.retrievals(1), 0);
    EXPECT_TRUE(gateway.logged("ARRET\tArrêt Application Zorevi Morvella"));
    EXPECT_FALSE(gateway.logged("ARRET\tÉtape en cours non terminée à l'arrêt"));
}

// The digests of delivered messages that the server still holds: whatever else is delivered
// meanwhile, a digest the session meets on the server is never forgotten for room.
TEST_F(ReceptionRunTest, ADigestMetOnTheServerIsNeverForgotten) {
    struct Row {
        const char* name;
        bool withUidl;
        int kept;   // delivered, then kept on the server
        int fresh;  // new ones after the first run
        int runs;   // after the first
        bool cutFirstQuit;
        bool newIdsAfter;  // the server lists every message under a new id after the first run
    };
    const Row rows[] = {
        {"no UIDL, one kept by a refused deletion, then 33 new", false, 1, 33, 1, false, false},
        {"no UIDL, 40 kept by refused deletions, 3 sessions", false, 40, 0, 2, false, false},
        {"UIDL, 40 delivered, QUIT cut, then all under new ids", true, 40, 0, 1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        FakePop3Server& mailbox = *own;
        mailbox.withUidl = row.withUidl;
        const auto text = rowText(row.name);
        QList<QByteArray> texts;
        for (int i = 0; i < row.kept; ++i) {
            texts << text(QByteArray::number(i));
            mailbox.mailbox << composeMail(gateway.encrypt(texts.last())).toBytes();
            if (!row.cutFirstQuit) mailbox.undeletable << mailbox.mailbox.last();
        }
        mailbox.dropAtQuit = row.cutFirstQuit;
        clock.advanceSeconds(30);
        ASSERT_TRUE(runReception(gateway.app()));
        for (int i = 0; i < row.fresh; ++i) {
            texts << text("new " + QByteArray::number(i));
            mailbox.mailbox << composeMail(gateway.encrypt(texts.last())).toBytes();
        }
        if (row.newIdsAfter)
            for (const QByteArray& message : mailbox.mailbox)
                mailbox.uidlOf.insert(message, "new-" + FakePop3Server::uidOf(message));
        for (int run = 0; run < row.runs; ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }

        int deliveries = 0;
        for (const QByteArray& sent : texts) {
            const int copies = copiesOf(QByteArray(sent).replace('\n', '\r'));
            EXPECT_EQ(copies, 1) << sent.constData();
            deliveries += copies;
        }
        EXPECT_EQ(deliveries, texts.size());
    }
}

// A store that writes its state or its id into a message each time it is read (mbox servers),
// without usable unique ids and a first QUIT cut: the message is known again all the same. A
// record that kept the digest of all the bytes (before those fields were left out) still knows it.
TEST_F(ReceptionRunTest, FieldsAStoreRewritesAtEachReadDoNotMakeAMessageNew) {
    for (const QByteArray field :
         {"Status", "X-Status", "X-UIDL", "X-UID", "X-Keywords", "X-IMAP", "X-IMAPbase"}) {
        SCOPED_TRACE(field.constData());
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        FakePop3Server& mailbox = *own;
        mailbox.withUidl = false;
        const QByteArray sent = field + " rewritten\n";
        mailbox.mailbox << composeMail(gateway.encrypt(sent)).toBytes();
        mailbox.rewriteAtRead = [field, reads = 0](const QByteArray& message) mutable {
            const QByteArray rest = message.startsWith(field + ':')
                                        ? message.mid(message.indexOf("\r\n") + 2)
                                        : message;
            return field + ": R" + QByteArray::number(++reads) + "\r\n" + rest;
        };
        mailbox.dropAtQuit = true;
        for (int run = 0; run < 3 && !mailbox.mailbox.isEmpty(); ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(gateway.app()));
        }
        EXPECT_TRUE(mailbox.mailbox.isEmpty());
        EXPECT_EQ(copiesOf(QByteArray(sent).replace('\n', '\r')), 1);
    }

    const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
    own->withUidl = false;
    own->mailbox << "Status: RO\r\n" + composeMail(gateway.encrypt("ancien\n")).toBytes();
    DeliveryRecord record(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    QString why;
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    const QByteArray whole = DeliveryRecord::wholeDigestOf(own->mailbox[0]);
    record.setDone({"dest@127.0.0.1", DeliveryRecord::byBytes(whole)},
                   {.stamp = "20140305-080000-1000",
                    .done = true,
                    .delivered = false,
                    .items = {},
                    .logLines = {},
                    .digest = whole});
    ASSERT_TRUE(record.save(&why)) << why.toStdString();
    clock.advanceSeconds(30);
    ASSERT_TRUE(runReception(gateway.app()));
    EXPECT_TRUE(own->mailbox.isEmpty());
    EXPECT_EQ(copiesOf("ancien\r"), 0);
    EXPECT_TRUE(gateway.logged("RECEPTION DEJA REMIS\t\t20140305-080000-1000"));
}

// Without unique ids, five messages of one second whose documents the application takes at once:
// each has a name of its own.
TEST_F(ReceptionRunTest, TheStampsSerialHoldsForTheWholeRun) {
    server.withUidl = false;
    for (int i = 1; i <= 5; ++i) deliverToMailbox("document " + QByteArray::number(i) + '\n');
    server.onCommand = [this](const QByteArray& command) {
        if (!command.startsWith("RETR")) return;
        for (const QString& name : entries(gateway.reception()))
            if (!name.startsWith('.')) QFile::remove(gateway.reception(name));
    };
    run();
    server.onCommand = nullptr;

    QSet<QByteArray> stamps;
    for (const QByteArray& line : gateway.logMessages())
        if (line.startsWith("RECEPTION\t\t")) stamps.insert(line.split('\t').value(2));
    EXPECT_EQ(stamps, (QSet<QByteArray>{"20140305-090702-1000", "20140305-090702-1001",
                                        "20140305-090702-1002", "20140305-090702-1003",
                                        "20140305-090702-1004"}));
    EXPECT_TRUE(server.mailbox.isEmpty());
}

// A staged file that something else removes before it is put in place (a tool that cleans
// "*.tmp", an antivirus quarantine): the message is not recorded delivered nor deleted, it is
// taken again from the server and delivered whole once.
QString receptionFolder;
QString removedDocument;
int removeStagedDocument(const char* from, const char* to) {
    const QDir folder(receptionFolder);
    for (const QString& name :
         folder.entryList({QStringLiteral(".*.txt.*.tmp")}, QDir::Files | QDir::Hidden))
        if (QFile::remove(folder.filePath(name))) removedDocument = name;
    DurableFile::setNoReplaceRename(nullptr);
    return DurableFile::systemRenameNoReplace(from, to);
}

TEST_F(ReceptionRunTest, AStagedFileRemovedBeforeItIsPutInPlaceBringsTheMessageAgain) {
    struct Row {
        const char* name;
        bool withUidl;
        bool whilePending;  // removed while the message waits, pending, for its next run
    };
    const Row rows[] = {
        {"while pending, UIDL", true, true},
        {"while pending, no UIDL", false, true},
        {"during the publish, UIDL", true, false},
        {"during the publish, no UIDL", false, false},
    };
    const QByteArray container = gateway.pack("r.pdf", "PDF");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        own->withUidl = row.withUidl;
        own->mailbox << composeMail(gateway.encrypt("corps\n"), {},
                                    {{"note.doc", "plain"}, {"r.pdf.mvz", container}})
                            .toBytes();
        removedDocument.clear();
        receptionFolder = gateway.reception();
        const int takenAgain = gateway.loggedStartingWith(
            "RECEPTION ERR\tFichier temporaire disparu, message repris du serveur");
        clock.advanceSeconds(60);
        if (row.whilePending) {
            {
                const PlayedShare share(PlayedShare::Kind::NoFolderPublished);
                ASSERT_TRUE(runReception(gateway.app()));
            }
            for (const QString& name : entries(gateway.reception()))
                if (name.endsWith(".tmp") && QFileInfo(gateway.reception(name)).isFile())
                    QFile::remove(gateway.reception(name));
        } else {
            DurableFile::setNoReplaceRename(removeStagedDocument);
            ASSERT_TRUE(runReception(gateway.app()));
            DurableFile::setNoReplaceRename(nullptr);
            EXPECT_FALSE(removedDocument.isEmpty());
        }
        for (int run = 0; run < 2 && !own->mailbox.isEmpty(); ++run) {
            clock.advanceSeconds(60);
            ASSERT_TRUE(runReception(gateway.app()));
        }

        EXPECT_TRUE(own->mailbox.isEmpty());
        EXPECT_EQ(copiesOf("corps\r"), 1);
        QStringList folders;
        QStringList hidden;
        for (const QString& name : entries(gateway.reception())) {
            if (name.startsWith('.')) hidden << name;
            if (QFileInfo::exists(gateway.reception(name + "/r.pdf"))) folders << name;
        }
        EXPECT_EQ(folders.size(), 1) << folders.join(' ').toStdString();
        EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString();
        int copies = 0;
        for (const QString& name : entries(gateway.errorFolder()))
            copies += readFile(gateway.errorFolder() + '/' + name) == "plain" ? 1 : 0;
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(gateway.loggedStartingWith(
                      "RECEPTION ERR\tFichier temporaire disparu, message repris du serveur"),
                  takenAgain + 1);
        for (const QString& folder : {gateway.reception(), gateway.errorFolder()}) {
            (void)DurableFile::removeTree(folder);
            QDir().mkdir(folder);
        }
        QFile::remove(gateway.path("Documents/ZoreviMV-UIDL.txt"));
    }
}

// The record says that a message's renames had begun: its entry is one whose renames begin, with
// a done line that a stop cut before its newline after it, or one an older program wrote before
// it put the first item in place. The practice software took what was put in place. The next run
// completes the message: what it took is not delivered again, nor is the message taken again.
TEST_F(ReceptionRunTest, RenamesRecordedBegunAreCompletedWithoutTakingTheMessageAgain) {
    struct Row {
        const char* name;
        DeliveryRecord::Entry::Renames renames;
        bool cutDoneLine;  // every item was put in place, the done line cut
        int documents;     // the documents the practice software finds after the run
    };
    const Row rows[] = {
        {"done line cut before its newline", DeliveryRecord::Entry::Renames::Begun, true, 0},
        {"older program, first item in place", DeliveryRecord::Entry::Renames::Unknown, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FakePop3Server> own = mailboxOfItsOwn();
        own->mailbox << composeMail(gateway.encrypt("corps\n"), {},
                                    {{"r.pdf.mvz", gateway.pack("r.pdf", "PDF")}})
                            .toBytes();
        const QString stamp = "20140305-090000-1000";
        StagedFiles files(mark());
        const QString hidden = files.makeFolder(gateway.reception(), stamp + ".f0");
        writeFile(hidden + "/r.pdf", "PDF");
        files.finishFolder(hidden);
        files.write(gateway.reception(), stamp + ".txt", "corps\r");
        const QList<StagedFiles::Item> items = files.items();
        files.release();
        const QString recordPath = gateway.path("Documents/ZoreviMV-UIDL.txt");
        const QByteArray uid = FakePop3Server::uidOf(own->mailbox[0]);
        {
            DeliveryRecord record(recordPath);
            record.setPending({"dest@127.0.0.1", uid},
                              {.stamp = stamp,
                               .done = false,
                               .delivered = true,
                               .renames = row.renames,
                               .items = items,
                               .logLines = {"RECEPTION\t\t" + stamp.toUtf8() + "\t"},
                               .digest = DeliveryRecord::digestOf(own->mailbox[0])});
            QString why;
            ASSERT_TRUE(record.save(&why)) << why.toStdString();
        }
        const qsizetype published = row.cutDoneLine ? items.size() : 1;
        QString why;
        for (qsizetype i = 0; i < published; ++i) {
            ASSERT_TRUE(DurableFile::publish(items[i].hidden, items[i].finalPath,
                                             DurableFile::Existing::Keep, &why));
            ASSERT_TRUE(DurableFile::removeTree(items[i].finalPath));  // taken
        }
        if (row.cutDoneLine) {
            QFile record(recordPath);
            ASSERT_TRUE(record.open(QIODevice::Append));
            record.write("D\tdest%40127.0.0.1\t" + uid + '\t' + stamp.toUtf8());
        }
        const int takenAgain = gateway.loggedStartingWith(
            "RECEPTION ERR\tFichier temporaire disparu, message repris du serveur");
        const int received = gateway.loggedStartingWith("RECEPTION\t\t");
        clock.advanceSeconds(60);
        ASSERT_TRUE(runReception(gateway.app()));

        EXPECT_TRUE(own->mailbox.isEmpty());
        EXPECT_EQ(own->retrievals(1), 0);
        EXPECT_EQ(copiesOf("corps\r"), row.documents);
        EXPECT_EQ(entries(gateway.reception()).size(), row.documents)
            << entries(gateway.reception()).join(' ').toStdString();
        EXPECT_EQ(gateway.loggedStartingWith(
                      "RECEPTION ERR\tFichier temporaire disparu, message repris du serveur"),
                  takenAgain);
        EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), received + 1);
        (void)DurableFile::removeTree(gateway.reception());
        QDir().mkdir(gateway.reception());
        QFile::remove(recordPath);
    }
}

// A reception folder whose share is away (the workstation started before the file server) shows
// the empty folder under its mount point: nothing is delivered into it, the messages wait on the
// server and that is said once; once the share is mounted they are delivered into it.
TEST_F(ReceptionRunTest, AReceptionFolderWhoseShareIsNotMountedIsMissing) {
    struct Row {
        const char* name;
        bool atThePoint;  // the mount point is the reception folder itself, not a folder above
        bool automount;
    };
    const Row rows[] = {
        {"under a mount point of the file-system table", false, false},
        {"a mount point of the file-system table", true, false},
        {"under an automount point", false, true},
    };
    const QString folder = QFileInfo(gateway.reception()).canonicalFilePath();
    const QString above = QFileInfo(folder).absolutePath();
    ReceptionRun& reception = ReceptionRun::of(gateway.window().receptionPipeline());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString point = row.atThePoint ? folder : above;
        const QByteArray pointBytes = QFile::encodeName(point);
        const QByteArray root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        const QByteArray automount = "40 22 0:44 / " + pointBytes + " rw - autofs systemd-1 rw\n";
        const QByteArray share = "41 40 0:51 / " + pointBytes + " rw - nfs4 srv:/rx rw\n";
        QTemporaryDir tables;
        const QString mounts = tables.filePath("mountinfo");
        const QString fstab = tables.filePath("fstab");
        writeFile(fstab, row.automount ? QByteArray("/dev/sda1 / ext4 defaults 0 1\n")
                                       : "# partage du cabinet\nsrv:/rx " + pointBytes +
                                             " nfs4 _netdev 0 0\n/dev/sda1 / ext4 defaults 0 1\n");
        writeFile(mounts, row.automount ? root + automount : root);
        reception.setSystemTables(mounts, fstab);
        deliverToMailbox("attend\n");
        server.commands.clear();
        const QByteArray away =
            "RECEPTION ERR\tDossier de réception sur un partage non monté\t" + pointBytes + '\t';
        const int told = gateway.loggedStartingWith(away);
        for (int run = 0; run < 2; ++run) {
            clock.advanceSeconds(30);
            this->run();
        }
        EXPECT_EQ(server.mailbox.size(), 1);
        EXPECT_FALSE(server.commands.contains("RETR 1"));
        EXPECT_EQ(gateway.loggedStartingWith(away), told + 1);

        writeFile(mounts, root + (row.automount ? automount : QByteArray()) + share);
        clock.advanceSeconds(30);
        run();
        EXPECT_TRUE(server.mailbox.isEmpty());
        EXPECT_EQ(copiesOf("attend\r"), 1);
        (void)DurableFile::removeTree(gateway.reception());
        QDir().mkdir(gateway.reception());
        QFile::remove(gateway.path("Documents/ZoreviMV-Reception.txt"));
    }
    reception.setSystemTables(QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/etc/fstab"));
}

// A reception folder that now lies on another file system than at its last delivery (its share
// is away and the table does not know it) waits, said once, until the settings are saved again.
TEST_F(ReceptionRunTest, AReceptionFolderOnAnotherFileSystemWaitsUntilTheSettingsAreSaved) {
    const QString folder = QFileInfo(gateway.reception()).canonicalFilePath();
    const QByteArray root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const QByteArray share =
        "41 22 0:51 / " + QFile::encodeName(folder) + " rw - cifs //serveur/cabinet rw\n";
    QTemporaryDir tables;
    const QString mounts = tables.filePath("mountinfo");
    writeFile(tables.filePath("fstab"), "/dev/sda1 / ext4 defaults 0 1\n");
    writeFile(mounts, root + share);
    ReceptionRun& reception = ReceptionRun::of(gateway.window().receptionPipeline());
    reception.setSystemTables(mounts, tables.filePath("fstab"));
    deliverToMailbox("premier\n");
    run();
    EXPECT_EQ(copiesOf("premier\r"), 1);

    writeFile(mounts, root);
    deliverToMailbox("second\n");
    for (int run = 0; run < 2; ++run) {
        clock.advanceSeconds(30);
        this->run();
    }
    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_EQ(copiesOf("second\r"), 0);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tDossier de réception sur un autre "
                                         "système de fichiers"),
              1);

    gateway.app().writeprefs();
    clock.advanceSeconds(30);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("second\r"), 1);
    reception.setSystemTables(QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/etc/fstab"));
}

// The reception folder's disk or share comes back under another name: a USB disk plugged in again
// while another stick holds its old node, NVMe disks enumerated in the other order, an md array
// coming up as md127, the same export mounted as nfs4 after a file-server upgrade. The file
// system is known by its UUID or its server and export, so the messages go on; a real other disk
// or share waits. Records an older version wrote (type and source alone) are still read.
TEST_F(ReceptionRunTest, AReceptionFolderIsKnownByWhatSurvivesARemount) {
    struct Side {
        const char* type;
        const char* source;  // a disk's node under the table's dev folder, or a share
        const char* uuid;    // the disk's UUID the system lists, "" for a share
    };
    struct Row {
        const char* name;
        Side before;
        Side after;
        bool olderRecord;  // the place was recorded by an older version, before the change
        bool delivered;
    };
    const Row rows[] = {
        {"USB disk under another node", {"ext4", "sdb1", "2f3c-a1"}, {"ext4", "sdc1", "2f3c-a1"},
         false, true},
        {"NVMe disks in the other order", {"xfs", "nvme0n1p1", "77aa-01"},
         {"xfs", "nvme1n1p1", "77aa-01"}, false, true},
        {"md array as md127", {"ext4", "md0", "9d1e-5c"}, {"ext4", "md127", "9d1e-5c"}, false, true},
        {"same export as nfs4", {"nfs", "srv:/rx", ""}, {"nfs4", "srv:/rx/", ""}, false, true},
        {"SMB server name in capitals", {"cifs", "//serveur/cabinet", ""},
         {"cifs", "//SERVEUR/cabinet", ""}, false, true},
        {"older record, disk under another node", {"ext4", "sdb1", "2f3c-a1"},
         {"ext4", "sdc1", "2f3c-a1"}, true, true},
        {"older record, same export as nfs4", {"nfs", "srv:/rx", ""}, {"nfs4", "srv:/rx", ""},
         true, true},
        {"another disk", {"ext4", "sdb1", "2f3c-a1"}, {"ext4", "sdb1", "5e6f-b2"}, false, false},
        {"another share", {"nfs4", "srv:/rx", ""}, {"nfs4", "nas:/rx", ""}, false, false},
    };
    const QString folder = QFileInfo(gateway.reception()).canonicalFilePath();
    ReceptionRun& reception = ReceptionRun::of(gateway.window().receptionPipeline());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tables;
        QDir(tables.path()).mkpath("dev/disk/by-uuid");
        const auto mount = [&](const Side& side) {
            QByteArray source = side.source;
            if (*side.uuid != '\0') {
                source = QFile::encodeName(tables.filePath("dev/")) + side.source;
                writeFile(QFile::decodeName(source), "");
                for (const QString& old : entries(tables.filePath("dev/disk/by-uuid")))
                    QFile::remove(tables.filePath("dev/disk/by-uuid/" + old));
                EXPECT_TRUE(QFile::link("../../" + QString::fromLatin1(side.source),
                                        tables.filePath("dev/disk/by-uuid/") + side.uuid));
            }
            writeFile(tables.filePath("mountinfo"),
                      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n41 22 8:17 / " +
                          QFile::encodeName(folder) + " rw - " + side.type + ' ' + source + " rw\n");
            return QByteArray(side.type) + ' ' + source;
        };
        writeFile(tables.filePath("fstab"), "/dev/sda1 / ext4 defaults 0 1\n");
        reception.setSystemTables(tables.filePath("mountinfo"), tables.filePath("fstab"),
                                  tables.filePath("dev/disk/by-uuid"));
        const QString record = gateway.path("Documents/ZoreviMV-Reception.txt");
        const QByteArray before = mount(row.before);
        if (row.olderRecord) {
            // As the version before this one wrote it.
            writeFile(record, QFile::encodeName(gateway.reception()) + '\t' + before);
        } else {
            deliverToMailbox("premier\n");
            run();
            EXPECT_EQ(copiesOf("premier\r"), 1);
        }
        mount(row.after);
        deliverToMailbox("second\n");
        const int told = gateway.loggedStartingWith(
            "RECEPTION ERR\tDossier de réception sur un autre système de fichiers");
        for (int run = 0; run < 2; ++run) {
            clock.advanceSeconds(30);
            this->run();
        }
        EXPECT_EQ(copiesOf("second\r"), row.delivered ? 1 : 0);
        EXPECT_EQ(server.mailbox.size(), row.delivered ? 0 : 1);
        EXPECT_EQ(gateway.loggedStartingWith(
                      "RECEPTION ERR\tDossier de réception sur un autre système de fichiers"),
                  told + (row.delivered ? 0 : 1));
        server.mailbox.clear();
        (void)DurableFile::removeTree(gateway.reception());
        QDir().mkdir(gateway.reception());
        QFile::remove(record);
    }
    reception.setSystemTables(QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/etc/fstab"));
}

// A wait for the reception folder has an end. Another disk where the folder was is said again
// once a day and, after a day of runs, taken as the folder's own (said so); the folder on the
// system's own disk where a share was waits for the share, said again once a day.
TEST_F(ReceptionRunTest, AWaitForTheReceptionFolderIsSaidOnceADayAndAnotherDiskIsTakenAfterADay) {
    const QString folder = QFileInfo(gateway.reception()).canonicalFilePath();
    QTemporaryDir tables;
    QDir(tables.path()).mkpath("dev/disk/by-uuid");
    writeFile(tables.filePath("dev/sdb1"), "");
    writeFile(tables.filePath("dev/sdc1"), "");
    const QByteArray root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const auto disk = [&](const char* node, const char* uuid) {
        for (const QString& old : entries(tables.filePath("dev/disk/by-uuid")))
            QFile::remove(tables.filePath("dev/disk/by-uuid/" + old));
        EXPECT_TRUE(QFile::link("../../" + QString::fromLatin1(node),
                                tables.filePath("dev/disk/by-uuid/") + uuid));
        writeFile(tables.filePath("mountinfo"),
                  root + "41 22 8:17 / " + QFile::encodeName(folder) + " rw - ext4 " +
                      QFile::encodeName(tables.filePath("dev/")) + node + " rw\n");
    };
    writeFile(tables.filePath("fstab"), "/dev/sda1 / ext4 defaults 0 1\n");
    ReceptionRun& reception = ReceptionRun::of(gateway.window().receptionPipeline());
    reception.setSystemTables(tables.filePath("mountinfo"), tables.filePath("fstab"),
                              tables.filePath("dev/disk/by-uuid"));
    disk("sdb1", "2f3c-a1");
    deliverToMailbox("premier\n");
    run();
    ASSERT_EQ(copiesOf("premier\r"), 1);

    const QByteArray waits = "RECEPTION ERR\tDossier de réception sur un autre système de fichiers";
    const QByteArray taken = "ATTENTION\tDossier de réception sur un autre système de fichiers "
                             "depuis un jour, pris pour le sien\t";
    disk("sdc1", "5e6f-b2");
    deliverToMailbox("second\n");
    clock.advanceSeconds(30);
    run();
    clock.advanceSeconds(30);
    run();
    EXPECT_EQ(gateway.loggedStartingWith(waits), 1);
    // The next morning, the wait is said again; a day after it began, the disk is the folder's.
    clock.advanceSeconds(15 * 3600);
    run();
    EXPECT_EQ(gateway.loggedStartingWith(waits), 2);
    EXPECT_EQ(copiesOf("second\r"), 0);
    clock.advanceSeconds(9 * 3600);
    run();
    EXPECT_EQ(gateway.loggedStartingWith(taken), 1);
    EXPECT_EQ(copiesOf("second\r"), 1);
    EXPECT_TRUE(server.mailbox.isEmpty());

    // The share the folder lay on is away and the empty folder on the system disk shows: that
    // passes once the share is back, so it waits, said again each day, never taken.
    writeFile(tables.filePath("mountinfo"),
              root + "41 22 0:51 / " + QFile::encodeName(folder) + " rw - nfs4 srv:/rx rw\n");
    (void)DurableFile::removeTree(gateway.reception());
    QDir().mkdir(gateway.reception());
    QFile::remove(gateway.path("Documents/ZoreviMV-Reception.txt"));
    deliverToMailbox("trois\n");
    clock.advanceSeconds(30);
    run();
    ASSERT_EQ(copiesOf("trois\r"), 1);
    writeFile(tables.filePath("mountinfo"), root);
    deliverToMailbox("quatre\n");
    const int told = gateway.loggedStartingWith(waits);
    clock.advanceSeconds(30);
    run();
    clock.advanceSeconds(30);
    run();
    for (int day = 0; day < 2; ++day) {
        clock.advanceSeconds(24 * 3600);
        run();
    }
    EXPECT_EQ(gateway.loggedStartingWith(waits), told + 3);
    EXPECT_EQ(gateway.loggedStartingWith(taken), 1);
    EXPECT_EQ(server.mailbox.size(), 1);
    writeFile(tables.filePath("mountinfo"),
              root + "41 22 0:51 / " + QFile::encodeName(folder) + " rw - nfs srv:/rx/ rw\n");
    clock.advanceSeconds(30);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("quatre\r"), 1);
    reception.setSystemTables(QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/etc/fstab"));
}

// A reception folder that is itself an automount point (x-systemd.automount, common for a NAS):
// a look at it does not mount it, entering it does. It is entered before its mount is judged.
TEST_F(ReceptionRunTest, AReceptionFolderThatIsAnAutomountPointIsMountedByEnteringIt) {
    const QString folder = QFileInfo(gateway.reception()).canonicalFilePath();
    const QByteArray point = QFile::encodeName(folder);
    const QByteArray root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const QByteArray automount = "40 22 0:44 / " + point + " rw - autofs systemd-1 rw\n";
    QTemporaryDir tables;
    const QString mounts = tables.filePath("mountinfo");
    writeFile(tables.filePath("fstab"), "nas:/rx " + point +
                                            " nfs4 noauto,x-systemd.automount 0 0\n"
                                            "/dev/sda1 / ext4 defaults 0 1\n");
    writeFile(mounts, root + automount);
    ReceptionRun& reception = ReceptionRun::of(gateway.window().receptionPipeline());
    reception.setSystemTables(mounts, tables.filePath("fstab"));
    // As the automounter does when the folder is entered: the share shows over the point.
    int entered = 0;
    reception.setFolderEntry([&](const QString& path) {
        if (path != gateway.reception()) return;
        ++entered;
        writeFile(mounts, root + automount + "41 40 0:51 / " + point + " rw - nfs4 nas:/rx rw\n");
    });
    deliverToMailbox("monte\n");
    run();
    EXPECT_GE(entered, 1);
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("monte\r"), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tDossier de réception"), 0);

    // The share away: entering does not mount it, and the folder is missing.
    reception.setFolderEntry([&](const QString&) { writeFile(mounts, root + automount); });
    deliverToMailbox("absent\n");
    clock.advanceSeconds(30);
    run();
    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_EQ(gateway.loggedStartingWith(
                  "RECEPTION ERR\tDossier de réception sur un partage non monté\t" + point + '\t'),
              1);
    reception.setFolderEntry({});
    reception.setSystemTables(QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/etc/fstab"));
}

// Staged names that an older version, or this gateway under another mark (the workstation
// renamed, Documents moved), left behind: once nothing in them changed for a week they go,
// whatever their mark, each logged; a recent one of another mark stays (another gateway may be
// delivering it), and so does one a pending entry names.
TEST_F(ReceptionRunTest, StagedNamesNobodyRecordsGoAfterAWeekWhateverTheirMark) {
    const QString sender = gateway.reception("labo");
    const QString replies = gateway.app().settings().fTxFolderItems + "/Monitoring";
    QDir().mkpath(sender);
    QDir().mkpath(replies);
    const QStringList old{
        gateway.reception(".20140305-090702-1000.txt.Ab12Cd.tmp"),
        sender + "/.20140305-090702-1001.txt.Zz99Yy.tmp",
        gateway.errorFolder() + "/.20140305-090702-1002.Qw34Er.tmp",
        replies + "/.20140305-090702-1003.0123456789-Ty56Ui.tmp",
        gateway.reception(".20140305-090702-1004.f0.0123456789-Op78As.tmp"),
    };
    for (const QString& path : old.mid(0, 4)) writeFile(path, "corps\r");
    QDir().mkpath(old[4]);
    writeFile(old[4] + "/r.pdf", "PDF");
    clock.set(QDateTime::currentDateTime().addDays(8));
    run();
    for (const QString& path : old) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(gateway.loggedStartingWith("ATTENTION\tFichier temporaire abandonné supprimé\t"), 5);

    // Changed within the week: another gateway's, still at work. Named by a pending entry: its
    // own, to complete.
    const QString recent = gateway.reception(".20140305-090702-1005.txt.9876543210-Df12Gh.tmp");
    const QString named = gateway.reception(".20140305-090702-1006.txt.9876543210-Jk34Lm.tmp");
    writeFile(recent, "corps\r");
    writeFile(named, "corps\r");
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(
        StagedFiles::removeLeftovers(gateway.reception(), mark(), {}, now.addDays(-7)).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(StagedFiles::removeLeftovers(gateway.reception(), mark(), {named}, now.addDays(1))
                    .isEmpty());
    EXPECT_TRUE(QFileInfo::exists(named));
    EXPECT_FALSE(QFileInfo::exists(recent));
}

// Two workstations of one practice, each a gateway with its own account and record, deliver
// into one reception folder (on the file server the practice software polls) and write their
// monitoring replies into one emission folder. The first is stopped with a message's file staged:
// killed once the message is recorded pending, or on a share between the link under its final
// name and the removal of its hidden name. The second starts and runs, then the first again: its
// message is delivered, once.
void killBeforeTheRenameOfItsFile() {
    DurableFile::setNoReplaceRename([](const char* from, const char* to) {
        const QString path = QFile::decodeName(to);
        if (path.endsWith(".txt") || path.contains("/Monitoring/")) ::_exit(0);
        return DurableFile::systemRenameNoReplace(from, to);
    });
}

void killBetweenLinkAndUnlink() {
    DurableFile::setBetweenSteps([] { ::_exit(0); });
}

TEST(SharedReceptionFolderTest, AnotherGatewaysStartLeavesThisOnesStagedFiles) {
    struct Row {
        const char* name;
        void (*stop)();
        bool share;    // the folders are on a share without a rename that refuses to replace
        bool request;  // the first gateway's message is a monitoring request
    };
    const Row rows[] = {
        {"document recorded pending", killBeforeTheRenameOfItsFile, false, false},
        {"document stopped between link and unlink", killBetweenLinkAndUnlink, true, false},
        {"monitoring reply recorded pending", killBeforeTheRenameOfItsFile, false, true},
    };
    FixedClock clock{QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2))};
    const ScopedClock scoped{clock};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<PlayedShare> share;
        if (row.share) share.emplace(PlayedShare::Kind::WithoutNoReplace);
        QTemporaryDir shared;
        const QString reception = shared.filePath("reception");
        const QString replies = shared.filePath("emission/Monitoring");
        QDir().mkpath(reception);
        QDir().mkpath(replies);
        FakePop3Server first;
        FakePop3Server second;
        const auto gateway = [&](const char* home, FakePop3Server& server, const QByteArray& user) {
            QDir().mkpath(shared.filePath(home));
            auto made = std::make_unique<Gateway>(400000, shared.filePath(home));
            made->app().settings().fRxFolderItems = reception;
            made->app().settings().fTxFolderItems = shared.filePath("emission");
            made->app().settings().fmonitoringOK = true;
            made->app().settings().fpop3 = "127.0.0.1";
            made->app().settings().fcomptepop3 = user;
            made->app().settings().fpassword = "secret";
            ReceptionRun::of(made->window().receptionPipeline()).setPort(server.port());
            return made;
        };
        {
            const auto a = gateway("a", first, "poste1");
            first.mailbox << (row.request
                                  ? composeMail("<MONITORREQ><REQID>42</REQID></MONITORREQ>")
                                  : composeMail(a->encrypt("du poste 1\n")))
                                 .toBytes();
            second.mailbox << composeMail(a->encrypt("du poste 2\n")).toBytes();
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                row.stop();
                runReception(a->app());
                ::_exit(3);  // never came to the file
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        clock.advanceSeconds(60);
        {
            const auto b = gateway("b", second, "poste2");
            ASSERT_TRUE(runReception(b->app()));
            EXPECT_TRUE(second.mailbox.isEmpty());
        }
        clock.advanceSeconds(60);
        {
            const auto a = gateway("a", first, "poste1");
            ASSERT_TRUE(runReception(a->app()));
        }

        EXPECT_TRUE(first.mailbox.isEmpty());
        // By name: the first gateway's stamp, then the second's; nothing hidden left.
        QList<QByteArray> documents;
        for (const QString& name : entries(reception))
            documents << readFile(reception + '/' + name);
        QList<QByteArray> expected{"du poste 1\r", "du poste 2\r"};
        if (row.request) expected.removeFirst();
        EXPECT_EQ(documents, expected);
        const QStringList written = entries(replies);
        ASSERT_EQ(written.size(), row.request ? 1 : 0) << written.join(' ').toStdString();
        if (row.request) {
            EXPECT_TRUE(readFile(replies + '/' + written[0]).contains("<REQID>42"));
        }
    }
}

}  // namespace
