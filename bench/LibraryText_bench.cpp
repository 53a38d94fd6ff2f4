// A document of 3 or 30 MiB brought into the form the library's text encryption takes, as Windows
// text, as a UTF-8 document given to either setting and as Mac text: accented letters, no-break
// spaces and bullets among ASCII, CR LF line ends.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "app/Charset.h"
#include "outgoing/LibraryText.h"

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

QByteArray utf8Document(qsizetype bytes) {
    const QByteArray line =
        "\xE2\x80\xA2 Glyc\xC3\xA9mie\xC2\xA0: 5,2\xC2\xA0mmol/L \xC3\xA0 jeun, r\xC3\xA9sultat "
        "\xC3\xA9lev\xC3\xA9\r\n";
    QByteArray text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    return text;
}

void convert(benchmark::State& state, const QByteArray& document, int accents) {
    for (auto _ : state) {
        const LibraryText::Conversion text = LibraryText::fromDocument(document, accents);
        if (!text.text) state.SkipWithError("refused");
        benchmark::DoNotOptimize(text.text);
    }
    state.SetBytesProcessed(state.iterations() * document.size());
}

QByteArray document(const benchmark::State& state) {
    return utf8Document(state.range(0) * kMiB);
}

void BM_WindowsText(benchmark::State& state) {
    convert(state, *Charset::convert(document(state), Charset::kUtf8, Charset::kWindows1252), 2);
}

void BM_Utf8InTheWindowsSetting(benchmark::State& state) {
    convert(state, document(state), 2);
}

void BM_MacText(benchmark::State& state) {
    convert(state, *Charset::convert(document(state), Charset::kUtf8, Charset::kMacRoman), 1);
}

void BM_Utf8InTheMacSetting(benchmark::State& state) {
    convert(state, document(state), 1);
}

}  // namespace

BENCHMARK(BM_WindowsText)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8InTheWindowsSetting)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacText)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8InTheMacSetting)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
