// A 3 MiB document brought into the form the library's text encryption takes, as Windows text,
// as a UTF-8 document given to the Windows setting and as Mac text: accented letters, no-break
// spaces and bullets among ASCII, CR LF line ends.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "app/Charset.h"
#include "outgoing/LibraryText.h"

namespace {

constexpr qsizetype kDocumentBytes = 3 * 1024 * 1024;

QByteArray utf8Document() {
    const QByteArray line =
        "\xE2\x80\xA2 Glyc\xC3\xA9mie\xC2\xA0: 5,2\xC2\xA0mmol/L \xC3\xA0 jeun, r\xC3\xA9sultat "
        "\xC3\xA9lev\xC3\xA9\r\n";
    QByteArray text;
    text.reserve(kDocumentBytes + line.size());
    while (text.size() < kDocumentBytes) text += line;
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

void BM_WindowsText(benchmark::State& state) {
    convert(state, *Charset::convert(utf8Document(), Charset::kUtf8, Charset::kWindows1252), 2);
}

void BM_Utf8InTheWindowsSetting(benchmark::State& state) {
    convert(state, utf8Document(), 2);
}

void BM_MacText(benchmark::State& state) {
    convert(state, *Charset::convert(utf8Document(), Charset::kUtf8, Charset::kMacRoman), 1);
}

}  // namespace

BENCHMARK(BM_WindowsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8InTheWindowsSetting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacText)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
