// The delivery record over a long life: reception runs against the tests' scripted POP3 server,
// whose oldest message can never be read (its RETR refused at every session) while a new message
// arrives and is delivered at each run, the documents left in the reception folder (argument 0)
// or taken away at once as a polling application does (1). Counters: record_entries = lines of
// the record after the runs; first_delivery_ms and last_delivery_ms = the mean time of the first
// and of the last ten runs (a run is one delivery here), to show whether the cost of a delivery
// grows with the mail received. BM_RecordChange: one change (a delivery recorded, another entry
// forgotten) made durable in a record of that many entries; a delivery makes two.
//
// BM_BacklogDrain: a backlog after a long outage. One reception run drains a mailbox of 1,000 or
// 10,000 such messages, with unique ids (argument 1) or without (0), into the reception folder,
// where the documents stay (the application that polls it is away too). Counters:
// items_per_second = messages per second; record_bytes = the size of the record after the run;
// sessions = the POP3 sessions the run opened (each lists the whole mailbox).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "../tests/incoming/support/GatewayHome.h"
#include "../tests/support/MailPeers.h"
#include "MailMessage.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "incoming/DeliveryRecord.h"
#include "incoming/IncomingPipeline.h"
#include "incoming/ReceptionRun.h"

namespace {

class Gateway : public reception_kit::GatewayHome {
public:
    explicit Gateway(quint16 port) : GatewayHome(QCoreApplication::applicationDirPath(), 4 << 20) {
        app().settings().fpop3 = "127.0.0.1";
        app().settings().fcomptepop3 = "bench";
        app().settings().fpassword = "bench-secret";
        ReceptionRun::of(window().receptionPipeline()).setPort(port);
    }

    QByteArray mail(int serial) {
        MorvellaPrivateClass library;
        QByteArray armoured;
        QByteArray id;
        library.RBCrypterMem4("Compte rendu " + QByteArray::number(serial) + '\n', armoured,
                              "labo", app().settings().fKeyFolderPath, "bench", {}, id);
        MailMessage mail;
        mail.setFrom(QStringLiteral("labo@lab.example"));
        mail.addTo(QStringLiteral("bench@lab.example"));
        mail.setSubject(QStringLiteral("Resultat %1").arg(serial));
        mail.setPlainTextBody(armoured, "us-ascii");
        return mail.toBytes();
    }

    // One run to its end, however long a backlog takes.
    bool drain() {
        app().LancerReception();
        QDeadlineTimer deadline(3600 * 1000);
        while (app().status().receiveInProgress() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return !deadline.hasExpired();
    }

    // One run to its end and the QUIT's arrival; its wall time in milliseconds, or -1.
    double run(const MailPeers::FakePop3Server& server) {
        QElapsedTimer timer;
        timer.start();
        app().LancerReception();
        QDeadlineTimer deadline(20000);
        while ((app().status().receiveInProgress() || !server.commands.endsWith("QUIT")) &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return deadline.hasExpired() ? -1 : static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }

    qsizetype recordEntries() const {
        DeliveryRecord record(path(QStringLiteral("Documents/ZoreviMV-UIDL.txt")));
        QString why;
        return record.load(&why) ? record.keys().size() : -1;
    }
};

constexpr int kMeasured = 10;

void takeDocuments(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) dir.remove(name);
}

void BM_RecordChange(benchmark::State& state) {
    QTemporaryDir dir;
    DeliveryRecord record(dir.filePath(QStringLiteral("record")));
    const auto entry = [](int i) {
        DeliveryRecord::Entry done;
        done.stamp = QStringLiteral("20140305-090702-%1").arg(1000 + i);
        done.digest = DeliveryRecord::digestOf(QByteArray::number(i));
        return done;
    };
    for (int i = 0; i < state.range(0); ++i)
        record.setDone({"bench@127.0.0.1", QByteArray::number(i)}, entry(i));
    QString why;
    if (!record.save(&why)) state.SkipWithError("the record could not be written");
    int serial = static_cast<int>(state.range(0));
    // One delivery's change, made durable: the record's size stays as it was.
    for (auto _ : state) {
        record.setDone({"bench@127.0.0.1", QByteArray::number(serial)}, entry(serial));
        record.forget({"bench@127.0.0.1", QByteArray::number(serial - state.range(0))});
        ++serial;
        if (!record.save(&why)) state.SkipWithError("the record could not be written");
    }
}
BENCHMARK(BM_RecordChange)->Arg(33)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RunsBesideAnUnreadableMessage(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    const bool taken = state.range(1) != 0;
    for (auto _ : state) {
        MailPeers::FakePop3Server server;
        Gateway gateway(server.port());
        server.mailbox << gateway.mail(0);
        server.refusedRetr = {1};
        double first = 0;
        double last = 0;
        for (int i = 1; i <= runs; ++i) {
            server.mailbox << gateway.mail(i);
            server.commands.clear();
            const double ms = gateway.run(server);
            if (ms < 0 || server.mailbox.size() != 1) {
                state.SkipWithError("a run did not deliver its message");
                break;
            }
            if (i <= kMeasured) first += ms / kMeasured;
            if (i > runs - kMeasured) last += ms / kMeasured;
            if (taken) takeDocuments(gateway.reception());
        }
        state.counters["record_entries"] = static_cast<double>(gateway.recordEntries());
        state.counters["first_delivery_ms"] = first;
        state.counters["last_delivery_ms"] = last;
    }
}

BENCHMARK(BM_RunsBesideAnUnreadableMessage)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_BacklogDrain(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool withUidl = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        MailPeers::FakePop3Server server;
        server.withUidl = withUidl;
        Gateway gateway(server.port());
        // A few texts encrypted (each spends key bytes and writes their use to disk), each mail
        // made a message of its own by its subject.
        constexpr int kTexts = 10;
        QList<QByteArray> mails;
        for (int i = 0; i < kTexts; ++i) mails << gateway.mail(i);
        for (int i = 1; i <= count; ++i)
            server.mailbox << QByteArray(mails[i % kTexts])
                                  .replace("Subject: Resultat " + QByteArray::number(i % kTexts),
                                           "Subject: Resultat " + QByteArray::number(i));
        const int before = gateway.app().status().receiveCount();
        state.ResumeTiming();

        const bool over = gateway.drain();

        state.PauseTiming();
        if (!over || gateway.app().status().receiveCount() - before != count) {
            state.SkipWithError("not every message was delivered");
            break;
        }
        state.counters["sessions"] = static_cast<double>(server.commands.count("STAT"));
        state.counters["record_bytes"] = static_cast<double>(
            QFileInfo(gateway.path(QStringLiteral("Documents/ZoreviMV-UIDL.txt"))).size());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

BENCHMARK(BM_BacklogDrain)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
