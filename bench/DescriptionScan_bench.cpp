// The Nevora step's look for the next description with 0 to 10,000 ready descriptions waiting in
// the emission folder, each of which it reads to learn whether the one it finds is another's
// document; and the same look passing over all of them (all set aside, as while the server is
// down), as a step does once per description it passes over.
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "../tests/support/NevoraFixture.h"
#include "nevora/DescriptionScan.h"

namespace {

// An emission folder holding count ready descriptions, each with its document.
struct Emission {
    explicit Emission(qint64 count) {
        const QDateTime now = QDateTime::currentDateTime();
        for (qint64 i = 0; i < count; ++i) {
            NevoraFixture::Description d;
            d.recipients = {{NevoraFixture::kAlice}};
            d.documents = {{"W" + QByteArray::number(i), "pdf", "scan.pdf", "%"}};
            NevoraFixture::drop(dir.path(), QStringLiteral("W%1.xml").arg(i), d, now);
        }
    }
    QTemporaryDir dir;
};

void BM_NextDescription(benchmark::State& state) {
    const Emission emission(state.range(0));
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state) {
        qsizetype position = 1;
        benchmark::DoNotOptimize(DescriptionScan::next(emission.dir.path(), position, now));
    }
}
BENCHMARK(BM_NextDescription)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// One step that passes over every description: the scan goes on from each one passed over, with
// what the descriptions list kept from one scan to the next, as the step keeps it.
void BM_StepPassingOverEveryDescription(benchmark::State& state) {
    const Emission emission(state.range(0));
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state) {
        ListedDocuments listed;
        qsizetype position = 1;
        while (DescriptionScan::next(emission.dir.path(), position, now, {}, &listed)) ++position;
    }
}
BENCHMARK(BM_StepPassingOverEveryDescription)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
