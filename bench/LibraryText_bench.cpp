// A document of 3 or 30 MiB brought into the form the library's text encryption takes, as Windows
// text, as a UTF-8 document given to either setting and as Mac text: accented letters, no-break
// spaces and bullets among ASCII, CR LF line ends. Then a text of 10 or 50 MiB made of short runs
// that switch between UTF-8 and the setting's set, each sequence weighed where it stands: its
// time per byte stays the same from 10 to 50 MiB.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "app/Charset.h"
#include "app/OutsideText.h"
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

// UTF-8 results and template words in the setting's set, a few words each, switching all along.
QByteArray switchingDocument(qsizetype bytes, const char* set) {
    const QByteArray utf8 = "Cr\xC3\xA9" "atinine 80 \xC2\xB5mol/L, ";
    const QByteArray template_ = *Charset::convert("valid\xC3\xA9 \xC3\xA0 Orl\xC3\xA9" "ans \xE2\x80\x93 "
                                                   "Soci\xC3\xA9t\xC3\xA9, ",
                                                   Charset::kUtf8, set);
    const QByteArray line = utf8 + template_ + utf8 + template_ + "\r\n";
    QByteArray text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    return text;
}

void BM_SwitchingRunsInTheWindowsSetting(benchmark::State& state) {
    convert(state, switchingDocument(state.range(0) * kMiB, Charset::kWindows1252), 2);
}

void BM_SwitchingRunsInTheMacSetting(benchmark::State& state) {
    convert(state, switchingDocument(state.range(0) * kMiB, Charset::kMacRoman), 1);
}

// The reading alone, without the conversion for the library after it.
void BM_ReadingSwitchingRuns(benchmark::State& state) {
    const QByteArray document = switchingDocument(state.range(0) * kMiB, Charset::kWindows1252);
    for (auto _ : state) {
        const OutsideText::Text text =
            OutsideText::read(document, OutsideText::ByteSet::Windows1252);
        benchmark::DoNotOptimize(text.text);
    }
    state.SetBytesProcessed(state.iterations() * document.size());
}

}  // namespace

BENCHMARK(BM_ReadingSwitchingRuns)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchingRunsInTheWindowsSetting)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchingRunsInTheMacSetting)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsText)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8InTheWindowsSetting)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacText)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8InTheMacSetting)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
