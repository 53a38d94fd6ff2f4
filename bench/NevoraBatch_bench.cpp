// What one Nevora batch costs, from its start to its end: `descriptions` message descriptions
// waiting in the emission folder, each listing one small text document, each mailed encrypted to a
// scripted SMTP server in the benchmark's own process (one session a mail) and archived with its
// document, the next step run as soon as the mail's outcome is known (no timer wait). The keys are
// settled and read once before the measure, and every file has been seen unchanged for the wait.
// A batch should cost what its files cost: 1,000 descriptions about 3.3 times 300, 3,000 about 3
// times 1,000. "Time" is the batch's wall time, "CPU" the whole process's CPU time during it (the
// scripted server's work included), both for the batch alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include "../tests/support/NevoraFixture.h"
#include "GatewayBench.h"

namespace {

namespace nf = NevoraFixture;

constexpr qint64 kRestSeconds = 301;

// A gateway in the Nevora mode in a temporary home.
class Gateway : public BenchGateway {
public:
    Gateway()
        : BenchGateway("Emission"),
          emission_(path("Emission")),
          routes_(path("Documents/RoutesNevora.txt")) {
        app().settings().fFxNevora = true;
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
                     clock().now());
            ++filled_;
        }
    }

    // The files seen by a batch that can send nothing (no routes), then left to rest unchanged
    // for the wait; the routes back.
    void rest() {
        QFile::remove(routes_);
        batch();
        clock().advanceSeconds(kRestSeconds);
        QFile out(routes_);
        out.open(QIODevice::WriteOnly);
        out.write(nf::routes());
    }

    // The log's last lines, to tell why a batch fell short.
    std::string lastLogLines() const { return log().right(3000).toStdString(); }

private:
    QString emission_;
    QString routes_;
    int filled_ = 0;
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
        if (!gateway.measureBatch(state, descriptions, "description",
                                  [&gateway] { return gateway.lastLogLines(); }))
            break;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * descriptions);
}
BENCHMARK(BM_NevoraBatch)
    ->ArgName("descriptions")
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
