// Every write, flush and rename one delivery makes, made to fail with "no space" or to stop the
// program there, one at a time, for each kind of item a message puts in place: a document, a
// container's folder, an error-folder copy, a Nevora text with its connector, a monitoring reply.
// Between runs the practice software (or the emission side, for a reply) takes whatever appeared.
// However the delivery was cut, each message ends delivered exactly once and none is lost.
//
// The file calls are played by the test hook's wrappers of the C library's, which count the calls
// on files under the gateway's home (the log file apart) and fail, or stop the process at, the one
// numbered so.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../support/CallFaults.h"
#include "app/DurableFile.h"
#include "incoming/ReceptionRun.h"
#include "support/ReceptionKit.h"

using namespace reception_kit;

namespace {

// The calls on the home's files, the log apart, are the ones counted; on a share its links and
// unlinks too.
void watchTheHome(const QTemporaryDir& home, bool share) {
    CallFaults::Watch({QFile::encodeName(home.path()).toStdString()}, {".log"});
    if (share) CallFaults::WatchLinks();
}

constexpr const char* kReplyTo = "labo.nevora@net.example";
const QByteArray kNevoraParams =
    "#TGBEGIN#cab1.nevora@reg.example#TGEND##REPLYTOBEGIN#" + QByteArray(kReplyTo) + "#REPLYTOEND#";

struct Kind {
    const char* name;
    // The message, for this gateway; what the practice software should take of it, each once.
    QByteArray (*mail)(Gateway&);
    QStringList expected;
    bool nevora = false;
    bool withUidl = true;
    // The folders are on a share without a rename that refuses to replace (NFS): files go in
    // place by a reserved name renamed onto, folders by an empty folder renamed onto. Its links
    // and unlinks are counted, failed and stopped at too.
    bool share = false;
};

QByteArray documentMail(Gateway& g) {
    return composeMail(g.encrypt("corps\n")).toBytes();
}
QByteArray containerMail(Gateway& g) {
    return composeMail(g.encrypt("corps\n"), {}, {{"r.pdf.mvz", g.pack("r.pdf", "PDF")}}).toBytes();
}
QByteArray undecryptableMail(Gateway&) {
    return composeMail("#BINASCII illisible\n").toBytes();
}
QByteArray nevoraMail(Gateway& g) {
    return composeMail(g.encrypt("Glycemie 1,02 g/l\n****FIN****\n", kNevoraParams)).toBytes();
}
QByteArray requestMail(Gateway&) {
    return composeMail("<MONITORREQ><REQID>42</REQID></MONITORREQ>").toBytes();
}

const Kind kKinds[] = {
    {"document", documentMail, {"reception document corps\r"}},
    {"document, no UIDL", documentMail, {"reception document corps\r"}, false, false},
    {"container folder", containerMail, {"reception folder PDF", "reception document corps\r"}},
    {"error-folder copy", undecryptableMail, {"error copy #BINASCII illisible\r\n"}},
    {"Nevora text and connector", nevoraMail, {"reception text", "reception connector"}, true},
    {"monitoring reply", requestMail, {"monitoring reply 42"}},
    {"document on a share", documentMail, {"reception document corps\r"}, false, true, true},
    {"document on a share, no UIDL",
     documentMail,
     {"reception document corps\r"},
     false,
     false,
     true},
    {"container folder on a share",
     containerMail,
     {"reception folder PDF", "reception document corps\r"},
     false,
     true,
     true},
    {"Nevora text and connector on a share",
     nevoraMail,
     {"reception text", "reception connector"},
     true,
     true,
     true},
};

int refuseNoReplace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

class DeliveryFaultsTest : public ::testing::Test {
protected:
    void TearDown() override {
        CallFaults::Stop();
        DurableFile::setNoReplaceRename(nullptr);
    }

    // A program started on the home (again, after a stop).
    std::unique_ptr<Gateway> start(const Kind& kind) {
        auto made = std::make_unique<Gateway>(400000, home.path());
        GatewaySettings& settings = made->app().settings();
        settings.fpop3 = "127.0.0.1";
        settings.fcomptepop3 = "dest";
        settings.fpassword = "secret";
        settings.fmonitoringOK = true;
        settings.fFxNevora = kind.nevora;
        ReceptionRun::of(made->window().receptionPipeline()).setPort(server.port());
        server.withUidl = kind.withUidl;
        DurableFile::setNoReplaceRename(kind.share ? refuseNoReplace : nullptr);
        QDir().mkpath(made->app().settings().fTxFolderItems + "/Monitoring");
        return made;
    }

    // Empties every folder a delivery writes and the record, and puts the message on the server.
    void fresh(Gateway& g, const Kind& kind) {
        const GatewaySettings& settings = g.app().settings();
        for (const QString& folder : {settings.fRxFolderItems, settings.fPepinFolder,
                                      settings.fTxFolderItems + "/Monitoring"}) {
            (void)DurableFile::removeTree(folder);
            QDir().mkpath(folder);
        }
        QFile::remove(g.path("Documents/ZoreviMV-UIDL.txt"));
        QFile::remove(g.path("Documents/ZoreviMV-Reception.txt"));
        writeFile(g.path("Documents/RoutesNevora.txt"),
                  "E7\t" + QByteArray(kReplyTo) + "\tin\nD3\tcab1\tout\n");
        writeFile(g.path("Documents/NevoraUniqueID.txt"), "200\n");
        server.mailbox = {kind.mail(g)};
        server.commands.clear();
        taken.clear();
    }

    // What the practice software (or the emission side) takes: whatever appeared under a name
    // that is not hidden and that it can read (a reserved name points nowhere), but an empty
    // folder.
    void take(Gateway& g) {
        const GatewaySettings& settings = g.app().settings();
        for (const QString& name : entries(settings.fRxFolderItems)) {
            const QString path = settings.fRxFolderItems + '/' + name;
            // Nothing to take in an empty folder (what a share's folder publish makes first).
            if (name.startsWith('.') || !QFileInfo::exists(path) ||
                (QFileInfo(path).isDir() && entries(path).isEmpty()))
                continue;
            if (QFileInfo(path).isDir() && !name.contains('-')) {
                // A sender's folder: its documents are taken, it stays.
                for (const QString& inner : entries(path)) {
                    if (inner.startsWith('.')) continue;
                    taken << "sender document " + QString::fromLatin1(readFile(path + '/' + inner));
                    QFile::remove(path + '/' + inner);
                }
                continue;
            }
            if (QFileInfo(path).isDir())
                taken << "reception folder " + QString::fromLatin1(readFile(path + "/r.pdf"));
            else if (name.startsWith("C_"))
                taken << QStringLiteral("reception connector");
            else if (!name.contains('-'))
                taken << QStringLiteral("reception text");
            else
                taken << "reception document " + QString::fromLatin1(readFile(path));
            (void)DurableFile::removeTree(path);
        }
        for (const QString& name : entries(settings.fPepinFolder)) {
            if (name.startsWith('.')) continue;
            const QString path = settings.fPepinFolder + '/' + name;
            taken << "error copy " + QString::fromLatin1(readFile(path));
            QFile::remove(path);
        }
        const QString replies = settings.fTxFolderItems + "/Monitoring";
        for (const QString& name : entries(replies)) {
            if (name.startsWith('.')) continue;
            const QString path = replies + '/' + name;
            if (readFile(path).contains("<REQID>42</REQID>"))
                taken << QStringLiteral("monitoring reply 42");
            QFile::remove(path);
        }
    }

    // Runs until the message left the server (three runs at most), the taking between them.
    void drain(Gateway& g) {
        for (int run = 0; run < 3 && !server.mailbox.isEmpty(); ++run) {
            clock.advanceSeconds(60);
            ASSERT_TRUE(runReception(g.app(), 20000, 20));
            take(g);
        }
    }

    // Nothing hidden is left of the message in the folders it was delivered into.
    QStringList hiddenLeft(Gateway& g) const {
        QStringList left;
        const GatewaySettings& settings = g.app().settings();
        for (const QString& folder : {settings.fRxFolderItems, settings.fPepinFolder,
                                      settings.fTxFolderItems + "/Monitoring"})
            // Listed with what points nowhere: a reserved name left would show only so.
            for (const QString& name : QDir(folder).entryList(
                     QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                if (name.startsWith('.') || QFileInfo(folder + '/' + name).isSymLink())
                    left << name;
        return left;
    }

    void expectOnce(const Kind& kind, const QString& row) {
        EXPECT_TRUE(server.mailbox.isEmpty()) << row.toStdString();
        QStringList got = taken;
        QStringList want = kind.expected;
        got.sort();
        want.sort();
        EXPECT_EQ(got.join(" | ").toStdString(), want.join(" | ").toStdString())
            << row.toStdString();
    }

    // The file calls of one whole delivery of the kind.
    int callsOf(const Kind& kind) {
        const auto g = start(kind);
        fresh(*g, kind);
        watchTheHome(home, kind.share);
        EXPECT_TRUE(runReception(g->app(), 20000, 20));
        const int calls = static_cast<int>(CallFaults::Seen().size());
        CallFaults::Stop();
        take(*g);
        expectOnce(kind, QStringLiteral("%1, no fault").arg(kind.name));
        return calls;
    }

    QTemporaryDir home;
    FixedClock clock{QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2))};
    ScopedClock scoped{clock};
    FakePop3Server server;
    QStringList taken;
};

TEST_F(DeliveryFaultsTest, NoSpaceAtAnyCallDeliversEachItemOnce) {
    for (const Kind& kind : kKinds) {
        const int calls = callsOf(kind);
        ASSERT_GT(calls, 3) << kind.name;
        const auto g = start(kind);
        for (int at = 1; at <= calls; ++at) {
            const QString row =
                QStringLiteral("%1, no space at call %2 of %3").arg(kind.name).arg(at).arg(calls);
            fresh(*g, kind);
            watchTheHome(home, kind.share);
            CallFaults::FailAt(static_cast<std::size_t>(at - 1), ENOSPC);
            ASSERT_TRUE(runReception(g->app(), 20000, 20)) << row.toStdString();
            CallFaults::Stop();
            take(*g);
            drain(*g);
            expectOnce(kind, row);
            EXPECT_EQ(hiddenLeft(*g), QStringList()) << row.toStdString();
        }
    }
}

// Documents and the folders delivered into on a file system that has no flush for folders (a
// folder's fsync answers EINVAL: CIFS before Linux 4.17, some Ceph volumes, 9p, a virtual
// machine's shared folder): every kind is delivered in one run, each item once, the message
// deleted on the server.
TEST_F(DeliveryFaultsTest, AFileSystemWithoutFolderFlushesDeliversEachItemInOneRun) {
    for (const Kind& kind : kKinds) {
        const QString row = QStringLiteral("%1, folders not flushed").arg(kind.name);
        const auto g = start(kind);
        fresh(*g, kind);
        const QByteArray told = "ATTENTION\tSystème de fichiers ne vidant pas ses dossiers";
        const int toldBefore = g->loggedStartingWith(told);
        CallFaults::FailFolderFlushesUnder(QFileInfo(home.path()).canonicalFilePath().toStdString(),
                                           EINVAL);
        ASSERT_TRUE(runReception(g->app(), 20000, 20)) << row.toStdString();
        CallFaults::Stop();
        take(*g);
        expectOnce(kind, row);
        EXPECT_EQ(hiddenLeft(*g), QStringList()) << row.toStdString();
        EXPECT_EQ(g->loggedStartingWith(told) - toldBefore, 1) << row.toStdString();
    }
}

TEST_F(DeliveryFaultsTest, AStopAtAnyCallDeliversEachItemOnceAfterTheNextStart) {
    for (const Kind& kind : kKinds) {
        const int calls = callsOf(kind);
        ASSERT_GT(calls, 3) << kind.name;
        for (int at = 1; at <= calls; ++at) {
            const QString row =
                QStringLiteral("%1, stop at call %2 of %3").arg(kind.name).arg(at).arg(calls);
            {
                const auto g = start(kind);
                fresh(*g, kind);
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    watchTheHome(home, kind.share);
                    CallFaults::StopAt(static_cast<std::size_t>(at - 1));
                    runReception(g->app(), 20000, 20);
                    ::_exit(3);  // never came to the call
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child) << row.toStdString();
                ASSERT_TRUE(WIFEXITED(status)) << row.toStdString();
                ASSERT_EQ(WEXITSTATUS(status), CallFaults::kStopped) << row.toStdString();
                take(*g);
            }
            const auto g = start(kind);
            take(*g);
            drain(*g);
            expectOnce(kind, row);
            EXPECT_EQ(hiddenLeft(*g), QStringList()) << row.toStdString();
        }
    }
}

// The disk holding Documents fills once the message's files are being put in place: its done
// line cannot be written. The practice software takes the document; the message waits on the
// server, which is said once, and is not taken again while the disk is full; once there is room
// again it is recorded done and deleted, never delivered twice.
int fillTheRecordsDisk(const char* from, const char* to) {
    CallFaults::FailPathsHolding("ZoreviMV-UIDL.txt", ENOSPC);
    DurableFile::setNoReplaceRename(nullptr);
    return DurableFile::systemRenameNoReplace(from, to);
}

TEST_F(DeliveryFaultsTest, ADoneLineOnAFullDiskWaitsSaidOnceAndIsDeliveredOnce) {
    for (const Kind& kind : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(kind.name);
        const auto g = start(kind);
        fresh(*g, kind);
        const int unwritable =
            g->loggedStartingWith("RECEPTION ERR\tRegistre UIDL impossible à écrire");
        const int received = g->loggedStartingWith("RECEPTION\t\t");
        const int counted = g->app().status().receiveCount();
        DurableFile::setNoReplaceRename(fillTheRecordsDisk);
        for (int run = 0; run < 3; ++run) {
            clock.advanceSeconds(30);
            ASSERT_TRUE(runReception(g->app(), 20000, 20));
            take(*g);
        }
        EXPECT_EQ(server.mailbox.size(), 1);
        EXPECT_EQ(server.retrievals(1), 1);
        EXPECT_EQ(g->loggedStartingWith("RECEPTION ERR\tRegistre UIDL impossible à écrire"),
                  unwritable + 1);
        CallFaults::FailPathsHolding({}, 0);
        drain(*g);
        expectOnce(kind, kind.name);
        EXPECT_EQ(g->loggedStartingWith("RECEPTION\t\t"), received + 1);
        EXPECT_EQ(g->app().status().receiveCount(), counted + 1);
        EXPECT_EQ(hiddenLeft(*g), QStringList());
    }
}

// A share that blinks (an input/output error, a stale handle) while the second item of a message
// is looked at, once its first item is in place and taken: the message is finished later, its
// first item is not delivered again.
int blinkWith = 0;

int blinkAfterTheFirstRename(const char* from, const char* to) {
    DurableFile::setNoReplaceRename(nullptr);
    const int renamed = DurableFile::systemRenameNoReplace(from, to);
    CallFaults::BlinkNextHiddenLook(blinkWith);
    return renamed;
}

TEST_F(DeliveryFaultsTest, AShareThatBlinksAfterTheFirstRenameDeliversEachItemOnce) {
    const Kind& kind = kKinds[2];  // a container's folder, then the document
    for (const int error : {EIO, ESTALE}) {
        SCOPED_TRACE(error);
        const auto g = start(kind);
        fresh(*g, kind);
        const int takenAgain = g->loggedStartingWith(
            "RECEPTION ERR\tFichier temporaire disparu, message repris du serveur");
        watchTheHome(home, kind.share);
        blinkWith = error;
        DurableFile::setNoReplaceRename(blinkAfterTheFirstRename);
        clock.advanceSeconds(30);
        ASSERT_TRUE(runReception(g->app(), 20000, 20));
        EXPECT_FALSE(CallFaults::BlinkPending());  // the share did blink
        EXPECT_EQ(taken, QStringList());
        take(*g);
        EXPECT_EQ(taken.size(), 1);
        drain(*g);
        expectOnce(kind, kind.name);
        EXPECT_EQ(g->loggedStartingWith(
                      "RECEPTION ERR\tFichier temporaire disparu, message repris du serveur"),
                  takenAgain);
        EXPECT_EQ(hiddenLeft(*g), QStringList());
    }
}

// A share that blinks (an input/output error) once the final name of a document is reserved: the
// rename onto it fails, and so does the removal of the reservation. The document stays hidden,
// the message waits; the practice software finds nothing it can take under the final name; the
// next run renames the document onto its reservation: delivered once, nothing left beside it.
void blinkOnceReserved() {
    DurableFile::setBetweenSteps(nullptr);
    CallFaults::FailPathsHolding("20140305-", EIO);
}

TEST_F(DeliveryFaultsTest, AShareThatBlinksAcrossBothStepsOfAPublishDeliversOnce) {
    for (const Kind& kind : {kKinds[6], kKinds[7]}) {
        SCOPED_TRACE(kind.name);
        const auto g = start(kind);
        fresh(*g, kind);
        watchTheHome(home, kind.share);
        DurableFile::setBetweenSteps(blinkOnceReserved);
        clock.advanceSeconds(30);
        ASSERT_TRUE(runReception(g->app(), 20000, 20));
        CallFaults::Stop();
        DurableFile::setBetweenSteps(nullptr);
        EXPECT_EQ(server.mailbox.size(), 1);
        take(*g);
        EXPECT_EQ(taken, QStringList());
        drain(*g);
        expectOnce(kind, kind.name);
        EXPECT_EQ(hiddenLeft(*g), QStringList());
    }
}

// A write of a received item that fails, judged by its error number. A cause that may pass (no
// space, a quota, an input/output error, a stale share, a file system mounted read-only) keeps
// the message on the server: said when the wait begins, not again that day, and the message is
// delivered once the cause is gone. A cause that lasts a day (counted across a restart too) is
// no longer waited for: the message takes the road it took before waits existed, said once. A
// name or a size the reception disk refuses for good (a ":" on FAT or exFAT: EINVAL; a name too
// long; bytes its character set cannot hold) takes that road at once, the cause told, and the
// message leaves the server: a container's file refused keeps the container in the error folder
// ("RECEPTIONPJERR"), its report delivered; a document refused keeps the body there; a notice
// refused is left out, its document delivered; a Nevora text refused keeps the message whole.
struct RefusedItem {
    const char* name;
    const Kind& kind;
    // The item's files are those under the reception folder whose path holds this.
    const char* fragment;
    bool notice;
    // What the practice software and the error folder hold after the road of a lasting cause.
    void (*expectOldRoad)(const QStringList& taken, const Gateway& g);
    // Containers unpacked file by file into the reception folder.
    bool fileByFile = false;
};

// The report delivered, the container kept in the error folder; "RECEPTIONPJERR" said in the
// folder mode only (as before waits existed).
void expectContainerKept(const QStringList& taken, const Gateway& g, int unpackingFailures) {
    EXPECT_EQ(taken.size(), 2) << taken.join(" | ").toStdString();
    EXPECT_TRUE(taken.contains("reception document corps\r"));
    EXPECT_TRUE(std::any_of(taken.cbegin(), taken.cend(),
                            [](const QString& item) { return item.startsWith("error copy "); }));
    EXPECT_EQ(g.loggedStartingWith("RECEPTIONPJERR\t"), unpackingFailures);
}

const RefusedItem kRefusedItems[] = {
    {"container's file", kKinds[2], "r.pdf", false,
     [](const QStringList& taken, const Gateway& g) { expectContainerKept(taken, g, 1); }},
    {"document", kKinds[0], ".txt", false,
     [](const QStringList& taken, const Gateway&) {
         ASSERT_EQ(taken.size(), 1) << taken.join(" | ").toStdString();
         EXPECT_TRUE(taken[0].startsWith("error copy ") && taken[0].contains("#BINASCII"));
     }},
    {"notice", kKinds[0], ".xml", true,
     [](const QStringList& taken, const Gateway&) {
         EXPECT_EQ(taken, QStringList{"reception document corps\r"});
     }},
    {"container's file, file by file", kKinds[2], "r.pdf", false,
     [](const QStringList& taken, const Gateway& g) { expectContainerKept(taken, g, 0); }, true},
    {"Nevora text", kKinds[4], ".txt", false,
     [](const QStringList& taken, const Gateway&) {
         ASSERT_EQ(taken.size(), 1) << taken.join(" | ").toStdString();
         EXPECT_TRUE(taken[0].startsWith("error copy "));
     }},
};

TEST_F(DeliveryFaultsTest, AFailedWriteWaitsOnlyForACauseThatPasses) {
    struct Cause {
        int error;
        bool waits;
        // The program is restarted between the wait's beginning and its end.
        bool restarted = false;
    };
    const Cause causes[] = {{ENOSPC, true, true},  {EDQUOT, true},      {EIO, true},
                            {ESTALE, true},        {EROFS, true, true}, {EINVAL, false},
                            {ENAMETOOLONG, false}, {EILSEQ, false}};
    const QByteArray waitLine = "RECEPTION ERR\tMessage laissé sur le serveur";
    const QByteArray refusedLine = "RECEPTION ERR\tRefusé par le disque de réception";
    const QByteArray lastingLine = "RECEPTION ERR\tÉcriture impossible depuis un jour";
    for (const RefusedItem& item : kRefusedItems) {
        for (const Cause& cause : causes) {
            for (const bool lasting : {false, true}) {
                if (lasting && !cause.waits) continue;
                const std::string row = std::string(item.name) + ", " +
                                        strerrordesc_np(cause.error) +
                                        (lasting ? ", for a day" : "");
                SCOPED_TRACE(row);
                QFile::remove(home.filePath("Documents/ZoreviMV_Devav.log"));
                auto g = start(item.kind);
                const auto configure = [&item](Gateway& gateway) {
                    gateway.app().settings().fgenererxmlksw = item.notice;
                    gateway.app().settings().fCheckBoxTxPJ = item.fileByFile;
                };
                configure(*g);
                fresh(*g, item.kind);
                CallFaults::FailPathsHolding(item.fragment, cause.error,
                                             QFile::encodeName(g->reception()).toStdString());
                const auto expectOldRoad = [&](int waitLines) {
                    CallFaults::FailPathsHolding({}, 0);
                    EXPECT_TRUE(server.mailbox.isEmpty());
                    EXPECT_EQ(g->loggedStartingWith(refusedLine), 1);
                    EXPECT_EQ(g->loggedStartingWith(waitLine), waitLines);
                    EXPECT_EQ(g->loggedStartingWith(lastingLine), waitLines);
                    take(*g);
                    item.expectOldRoad(taken, *g);
                    EXPECT_EQ(hiddenLeft(*g), QStringList());
                };
                clock.advanceSeconds(60);
                ASSERT_TRUE(runReception(g->app(), 20000, 20));
                if (!cause.waits) {
                    expectOldRoad(0);
                    continue;
                }
                EXPECT_EQ(server.mailbox.size(), 1);
                EXPECT_EQ(g->loggedStartingWith(waitLine), 1);
                clock.advanceSeconds(60);
                ASSERT_TRUE(runReception(g->app(), 20000, 20));
                EXPECT_EQ(g->loggedStartingWith(waitLine), 1);  // not again the same day
                EXPECT_EQ(server.mailbox.size(), 1);
                EXPECT_EQ(g->loggedStartingWith(refusedLine), 0);
                if (lasting) {
                    clock.advanceSeconds(24 * 3600);
                    if (cause.restarted) {
                        g.reset();
                        g = start(item.kind);
                        configure(*g);
                    }
                    ASSERT_TRUE(runReception(g->app(), 20000, 20));
                    expectOldRoad(1);
                    continue;
                }
                CallFaults::FailPathsHolding({}, 0);
                take(*g);
                EXPECT_EQ(taken, QStringList());
                drain(*g);
                QStringList want = item.kind.expected;
                if (item.notice) want << QStringLiteral("reception document <?xml");
                if (item.fileByFile)
                    want.replaceInStrings("reception folder ", "reception document ");
                QStringList got = taken;
                for (QString& one : got)
                    if (one.startsWith("reception document <?xml"))
                        one = "reception document <?xml";
                got.sort();
                want.sort();
                EXPECT_EQ(got, want);
                EXPECT_EQ(hiddenLeft(*g), QStringList());
            }
        }
    }
}

// A sender's folder (one sub-folder per sender) that cannot be made: for a cause that may pass
// the message waits and is then delivered into it; a name the disk refuses for good leaves the
// message's items in the reception folder itself, the cause told.
TEST_F(DeliveryFaultsTest, ASendersFolderTheDiskRefusesLeavesTheItemsInTheRoot) {
    const Kind& kind = kKinds[0];
    for (const int error : {EIO, EINVAL}) {
        const bool forGood = error == EINVAL;
        SCOPED_TRACE(strerrordesc_np(error));
        QFile::remove(home.filePath("Documents/ZoreviMV_Devav.log"));
        const auto g = start(kind);
        g->app().settings().f1dossierParExp = true;
        fresh(*g, kind);
        server.mailbox = {composeMail(g->encrypt("corps\n"), "labo@lab.example").toBytes()};
        CallFaults::FailPathsHolding("/labo", error,
                                     QFile::encodeName(g->reception()).toStdString());
        clock.advanceSeconds(60);
        ASSERT_TRUE(runReception(g->app(), 20000, 20));
        EXPECT_EQ(server.mailbox.isEmpty(), forGood);
        EXPECT_EQ(g->loggedStartingWith("RECEPTION ERR\tRefusé par le disque de réception\tlabo"),
                  forGood ? 1 : 0);
        CallFaults::FailPathsHolding({}, 0);
        take(*g);
        drain(*g);
        EXPECT_TRUE(server.mailbox.isEmpty());
        const QString sender = g->reception("labo");
        EXPECT_EQ(QFileInfo(sender).isDir(), !forGood);
        EXPECT_EQ(taken,
                  QStringList{forGood ? "reception document corps\r" : "sender document corps\r"});
        EXPECT_EQ(hiddenLeft(*g), QStringList());
        (void)DurableFile::removeTree(sender);
    }
}

}  // namespace
