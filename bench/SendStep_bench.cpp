// The send step's own cost, from its start to the hand-over of the mail to the SMTP client (no
// timer, no network wait: the session the step builds its mail for is reached before the
// measure): a 1 MiB text document encrypted for its correspondent, with 0, 10, 1,000 and 10,000
// other files waiting before it in its folder, next to listing that folder once.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

// The test kit's key writer; the plug-ins are bound from the benchmark's own folder instead.
#define MORV_BINARY_DIR "."
#include "../tests/incoming/support/ReceptionKit.h"
#include "../tests/support/MailPeers.h"

#include "Clock.h"
#include "SmtpClient.h"
#include "app/App.h"
#include "app/FolderListing.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"
#include "outgoing/OutgoingPipeline.h"
#include "wiring/GatewayWiring.h"

namespace {

constexpr qsizetype kDocumentBytes = 1024 * 1024;
// Room for the iterations of one run: each encryption uses the document's size in key bytes.
constexpr std::size_t kKeyBytes = 96u * 1024 * 1024;

QByteArray document() {
    QByteArray text;
    text.reserve(kDocumentBytes);
    for (int line = 0; text.size() < kDocumentBytes; ++line)
        text +=
            "Ligne " + QByteArray::number(line) + " : glycemie 1.02 g/l, cholesterol normal\r\n";
    text.truncate(kDocumentBytes);
    return text;
}

// A gateway in a temporary home whose emission folder holds one sub-folder: `waiting` young
// files that sort before the document, and the document, old enough to go.
class Gateway {
public:
    explicit Gateway(int waiting) : clock_(QDateTime::currentDateTime()), scoped_(clock_) {
        QDir root(dir_.path());
        for (const char* name : {"Documents", "program/Clefs", "config", "tmp", "Emission/CAB1"})
            root.mkpath(QString::fromLatin1(name));
        const QString clefs = root.filePath(QStringLiteral("program/Clefs"));
        reception_kit::writeKey(clefs, "Master", kKeyBytes, 1);
        reception_kit::writeKey(clefs, "LABO", kKeyBytes, 3);
        folder_ = root.filePath(QStringLiteral("Emission/CAB1"));
        for (int i = 0; i < waiting; ++i)
            write(QStringLiteral("0-%1.txt").arg(i, 5, 10, QChar('0')), "young", 0);
        write(QStringLiteral("document.txt"), document(), 400);

        app_ = std::make_unique<App>(Folders::Paths{
            root.filePath(QStringLiteral("Documents")), root.filePath(QStringLiteral("program")),
            root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("tmp"))});
        wireGateway(*app_);
        app_->setPluginBinder([](const QString&) {
            PluginBindings::bindAll(QCoreApplication::applicationDirPath());
            return QList<QByteArray>();
        });
        app_->Event_Open();
        for (QTimer* timer : {app_->schedulerTimer(), app_->monitorTimer(), app_->refreshTimer(),
                              app_->sendStepTimer()})
            timer->stop();
        app_->settings().fTxFolderItems = root.filePath(QStringLiteral("Emission"));
        app_->settings().faccentsFichierAPoster = 2;
        app_->settings().fsmtp = smtp_.host();
        // The session is opened before the step that configures the client would name the
        // server: it is named here, as the step will.
        SmtpClient& client = app_->window1().TCPSocket1();
        client.setHost(QString::fromUtf8(smtp_.host()));
        client.setPort(25);
    }

    // One step from the batch's start, on a session reached before the measure; the mail is
    // dropped again so that the next step takes the same document. False when no mail was
    // handed over.
    bool step(benchmark::State& state) {
        Window1& window = app_->window1();
        EmissionState& emission = OutgoingPipeline::stateOf(window.emissionPipeline());
        SmtpClient& smtp = window.TCPSocket1();
        state.PauseTiming();
        emission.batch().fcurrentfoldernum = 1;
        emission.batch().fcurrentfilenum = 1;
        emission.batch().fserial = 1000;
        smtp.openSession();
        const bool ready = MailPeers::waitUntil([&smtp] { return smtp.sessionReady(); });
        state.ResumeTiming();
        if (!ready) return false;
        window.SendNextOneNormal();
        const bool handedOver = emission.mailInFlight() && !emission.reachingServer();
        state.PauseTiming();
        smtp.purgeQueue();
        smtp.disconnectFromServer();
        emission.outcomeKnown();
        state.ResumeTiming();
        return handedOver;
    }

    const QString& folder() const { return folder_; }

private:
    void write(const QString& name, const QByteArray& content, int ageSeconds) {
        QFile file(QDir(folder_).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        file.setFileTime(clock_.now().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    }

    QTemporaryDir dir_;
    FixedClock clock_;
    ScopedClock scoped_;
    MailPeers::FakeSmtp smtp_;
    QString folder_;
    std::unique_ptr<App> app_;
};

void BM_SendStep(benchmark::State& state) {
    Gateway gateway(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!gateway.step(state)) {
            state.SkipWithError("no mail handed over");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
}
BENCHMARK(BM_SendStep)
    ->Arg(0)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// Listing the same folder once, for comparison with the growth of the step.
void BM_ListFolderOnce(benchmark::State& state) {
    Gateway gateway(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(FolderListing::sorted(gateway.folder()));
}
BENCHMARK(BM_ListFolderOnce)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
