// Reception runs draining small encrypted messages from the real Dovecot of the integration
// tests into the reception folder: the whole program path (POP3 client, intake, decryption,
// document written under a temporary name and renamed, deletion on the server).
//
// Needs root, Postfix and Dovecot (scripts/setup.sh); starts the servers through
// tests/integration/servers/mailservers.sh unless they already run, and stops what it started.
// Counters: items_per_second = messages per second; peak_rss_mib = the process's peak resident
// memory; rss_growth_mib = resident memory after the run minus before it (it must not grow
// with the number of messages: compare /100 and /1000).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "../tests/incoming/support/GatewayHome.h"
#include "BenchMailServers.h"
#include "BuildSettings.h"
#include "MailMessage.h"
#include "app/App.h"
#include "app/PluginBindings.h"

namespace {

constexpr int kTimeoutMs = 600000;

double currentRssMib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? 0
                             : fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) /
                                   (1024.0 * 1024.0);
}

// The receiving gateway, with room in its keys for a few thousand small messages.
class Gateway : public reception_kit::GatewayHome {
public:
    Gateway() : GatewayHome(QCoreApplication::applicationDirPath(), 8 << 20) {
        app().settings().fpop3 = "127.0.0.1";
        app().settings().fcomptepop3 = "bench";
        app().settings().fpassword = "bench-secret";
    }

    // One small encrypted mail as a correspondent's gateway sends it (LF line ends, as stored).
    QByteArray mail(int serial) {
        MorvellaPrivateClass library;
        QByteArray armoured;
        QByteArray id;
        const QByteArray text = "Compte rendu n\xB0 " + QByteArray::number(serial) +
                                "\nR\xE9sultat : normal\nValidation : Dr Martin\n";
        library.RBCrypterMem4(text, armoured, "labo", app().settings().fKeyFolderPath, "bench", {},
                              id);
        MailMessage mail;
        mail.setFrom(QStringLiteral("labo@") + QString::fromUtf8(BuildSettings::kNetworkDomain));
        mail.addTo(QStringLiteral("bench@") + QString::fromUtf8(BuildSettings::kNetworkDomain));
        mail.setSubject(QStringLiteral("Resultat %1").arg(serial));
        mail.setPlainTextBody(armoured, "us-ascii");
        return mail.toBytes().replace("\r\n", "\n");
    }
};

bool waitUntilOver(App& app) {
    QDeadlineTimer deadline(kTimeoutMs);
    QTimer tick;
    tick.start(10);
    while (app.status().receiveInProgress()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BM_ReceptionRunDrain(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Gateway gateway;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(gateway.reception()).removeRecursively();
        QDir().mkdir(gateway.reception());
        if (!BenchMailServers::fillMailbox(BenchMailServers::mailDir(QStringLiteral("bench")),
                                           count, [&gateway](int i) { return gateway.mail(i); })) {
            state.SkipWithError("the mailbox could not be filled");
            break;
        }
        const int before = gateway.app().status().receiveCount();
        const double rssBefore = currentRssMib();
        state.ResumeTiming();

        gateway.app().LancerReception();
        const bool over = waitUntilOver(gateway.app());

        state.PauseTiming();
        growth = currentRssMib() - rssBefore;
        if (!over || gateway.app().status().receiveCount() - before != count)
            state.SkipWithError("not every message was delivered");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["peak_rss_mib"] = BenchMailServers::peakRssMib();
    state.counters["rss_growth_mib"] = growth;
}

BENCHMARK(BM_ReceptionRunDrain)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return BenchMailServers::runBenchmarks(argc, argv);
}
