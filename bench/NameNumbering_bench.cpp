// Names that fold alike numbered apart, as a hostile container or mail of thousands of entries of
// one name brings them: the program's numbering of the files a container unpacked to
// (ReceptionNames::distinct) and the fold of one name that holds bytes that are not UTF-8.
#include <benchmark/benchmark.h>

#include <QStringList>
#include <string>

#include "SafeName.h"
#include "incoming/ReceptionNames.h"

namespace {

// A name of one character set that folds case (é), as long as a file name may be.
QString longName() {
    QString name;
    while (name.toUtf8().size() < 240) name += QStringLiteral("R\u00e9sultat ");
    return name + QStringLiteral(".pdf");
}

// 254 bytes of ASCII letters and bytes that are not UTF-8, one after the other.
std::string alternatingName() {
    std::string name;
    while (name.size() < 254) name += name.size() % 2 ? '\xE9' : 'a';
    return name;
}

void BM_NumberAlikeNames(benchmark::State& state) {
    const QStringList names(static_cast<qsizetype>(state.range(0)), longName());
    for (auto _ : state) benchmark::DoNotOptimize(ReceptionNames::distinct(names));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NumberAlikeNames)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CaseKeyOfANameHalfNotUtf8(benchmark::State& state) {
    const std::string name = alternatingName();
    for (auto _ : state) benchmark::DoNotOptimize(SafeName::caseKey(name));
}
BENCHMARK(BM_CaseKeyOfANameHalfNotUtf8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
