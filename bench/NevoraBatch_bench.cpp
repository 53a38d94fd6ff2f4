// What one Nevora batch costs, from its start to its end: `descriptions` message descriptions
// waiting in the emission folder, each listing one small text document, each mailed encrypted to a
// scripted SMTP server in the benchmark's own process (one session a mail) and archived with its
// document, the next step run as soon as the mail's outcome is known (no timer wait). The keys are
// settled and read once before the measure, and every file has been seen unchanged for the wait.
// A batch should cost what its files cost: 1,000 descriptions about 3.3 times 300.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

// The test kit's key writer; the plug-ins are bound from the benchmark's own folder instead.
#define MORV_BINARY_DIR "."
#include "../tests/incoming/support/ReceptionKit.h"
#include "../tests/support/MailPeers.h"
#include "../tests/support/NevoraFixture.h"

#include "Clock.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"
#include "outgoing/OutgoingPipeline.h"
#include "wiring/GatewayWiring.h"

namespace {

namespace nf = NevoraFixture;

// Room for every mail of a run: each takes a few hundred key bytes of each key.
constexpr std::size_t kKeyBytes = 4u * 1024 * 1024;
constexpr int kBatchTimeoutMs = 30 * 60 * 1000;
constexpr qint64 kRestSeconds = 301;

// A gateway in the Nevora mode in a temporary home.
class Gateway {
public:
    Gateway() : clock_(QDateTime::currentDateTime()), scoped_(clock_) {
        QDir root(dir_.path());
        for (const char* name : {"Documents", "program/Clefs", "config", "tmp", "Emission"})
            root.mkpath(QString::fromLatin1(name));
        const QString clefs = root.filePath(QStringLiteral("program/Clefs"));
        reception_kit::writeKey(clefs, "Master", kKeyBytes, 1);
        reception_kit::writeKey(clefs, "LABO", kKeyBytes, 3);
        // Keys written this moment are read whole at each use until they have rested.
        QThread::msleep(2500);
        emission_ = root.filePath(QStringLiteral("Emission"));
        routes_ = root.filePath(QStringLiteral("Documents/RoutesNevora.txt"));

        app_ = std::make_unique<App>(Folders::Paths{
            root.filePath(QStringLiteral("Documents")), root.filePath(QStringLiteral("program")),
            root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("tmp"))});
        wireGateway(*app_);
        app_->setPluginBinder([](const QString&) {
            PluginBindings::bindAll(QCoreApplication::applicationDirPath());
            return QList<QByteArray>();
        });
        app_->Event_Open();
        app_->stopTimers();
        app_->settings().fTxFolderItems = emission_;
        app_->settings().faccentsFichierAPoster = 2;
        app_->settings().femail = "labo@example.test";
        app_->settings().fsmtp = smtp_.host();
        app_->settings().fFxNevora = true;
    }

    // `count` descriptions, each with its one-line text document, dated long ago.
    void fill(int count) {
        for (int i = 0; i < count; ++i) {
            nf::Description d;
            d.titre = "Bilan";
            d.recipients = {{nf::kAlice}};
            d.documents = {
                {"D" + QByteArray::number(filled_), "txt", "cr.txt",
                 "Glycemie a jeun : 1.02 g/l, document " + QByteArray::number(filled_) + "\r\n"}};
            nf::drop(emission_, QStringLiteral("M%1.xml").arg(filled_, 5, 10, QChar('0')), d,
                     clock_.now());
            ++filled_;
        }
    }

    // The files seen by a batch that can send nothing (no routes), then left to rest unchanged
    // for the wait; the routes back.
    void rest() {
        QFile::remove(routes_);
        batch();
        clock_.advanceSeconds(kRestSeconds);
        QFile out(routes_);
        out.open(QIODevice::WriteOnly);
        out.write(nf::routes());
    }

    // One batch from its start to its end; the mails the server took in it.
    qsizetype batch() {
        const qsizetype before = smtp_.mails().size();
        EmissionState& state = OutgoingPipeline::stateOf(app_->window1().emissionPipeline());
        app_->LancerEmission();
        for (;;) {
            if (!MailPeers::waitUntil([&state] { return !state.mailInFlight(); }, kBatchTimeoutMs))
                break;
            if (!app_->status().sendInProgress()) break;
            app_->TimerSendNextOne_Action();
        }
        return smtp_.mails().size() - before;
    }

    // The log's last lines, to tell why a batch fell short.
    std::string lastLogLines() const {
        QFile log(QDir(dir_.path()).filePath(QStringLiteral("Documents/ZoreviMV_Devav.log")));
        if (!log.open(QIODevice::ReadOnly)) return {};
        return log.readAll().trimmed().right(3000).toStdString();
    }

private:
    QTemporaryDir dir_;
    FixedClock clock_;
    ScopedClock scoped_;
    MailPeers::FakeSmtp smtp_;
    QString emission_;
    QString routes_;
    int filled_ = 0;
    std::unique_ptr<App> app_;
};

void BM_NevoraBatch(benchmark::State& state) {
    const int descriptions = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Gateway gateway;
        // The keys read once, as a running gateway has them: one description goes first.
        gateway.fill(1);
        gateway.rest();
        gateway.batch();
        gateway.fill(descriptions);
        gateway.rest();
        state.ResumeTiming();
        const qsizetype mailed = gateway.batch();
        state.PauseTiming();
        if (mailed != descriptions) {
            const std::string why = "not every description was mailed: " + std::to_string(mailed) +
                                    " mails; log: " + gateway.lastLogLines();
            state.SkipWithError(why.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * descriptions);
}
BENCHMARK(BM_NevoraBatch)
    ->ArgName("descriptions")
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
