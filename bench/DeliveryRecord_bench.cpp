// The delivery record over a long life: reception runs against the tests' scripted POP3 server,
// whose oldest message can never be read (its RETR refused at every session) while a new message
// arrives and is delivered at each run, the documents left in the reception folder (argument 0)
// or taken away at once as a polling application does (1). Counters: record_entries = lines of
// the record after the runs; first_delivery_ms and last_delivery_ms = the mean time of the first
// and of the last ten runs (a run is one delivery here), to show whether the cost of a delivery
// grows with the mail received. BM_RecordRewrite: one durable rewrite of a record of that many
// entries, which a delivery makes twice.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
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

    qsizetype recordLines() const {
        QFile record(path(QStringLiteral("Documents/ZoreviMV-UIDL.txt")));
        if (!record.open(QIODevice::ReadOnly)) return 0;
        return record.readAll().count('\n') - 1;
    }
};

constexpr int kMeasured = 10;

void takeDocuments(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) dir.remove(name);
}

void BM_RecordRewrite(benchmark::State& state) {
    QTemporaryDir dir;
    DeliveryRecord record(dir.filePath(QStringLiteral("record")));
    for (int i = 0; i < state.range(0); ++i) {
        const QByteArray digest = DeliveryRecord::digestOf(QByteArray::number(i));
        DeliveryRecord::Entry entry;
        entry.stamp = QStringLiteral("20140305-090702-%1").arg(1000 + i);
        entry.digest = digest;
        record.setDone({"bench@127.0.0.1", QByteArray::number(i)}, entry);
    }
    QString why;
    for (auto _ : state)
        if (!record.save(&why)) state.SkipWithError("the record could not be written");
}
BENCHMARK(BM_RecordRewrite)->Arg(33)->Arg(1000)->Unit(benchmark::kMicrosecond);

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
        state.counters["record_entries"] = static_cast<double>(gateway.recordLines());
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
