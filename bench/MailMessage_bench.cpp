// Reading a received mail with the mail model (MailMessage::fromBytes, as the reception does)
// when many nested multiparts write their boundary unquoted and followed by a comment
// ("boundary=B (c)"): every such boundary is read again without its comment. The same mails with
// the boundaries quoted, which need no second reading, give the time to compare with.
// Arguments: the number of nested multiparts, the size in MB (10^6 bytes) of the base64
// attachment that follows them, and whether the boundaries are commented (1) or quoted (0).
// Counters: mail_MB = the whole mail's size.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "MailMessage.h"

namespace {

QByteArray base64Lines(qsizetype bytes) {
    static constexpr char kSymbols[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray out;
    out.reserve(bytes + bytes / 38 + 2);
    unsigned state = 1;
    for (qsizetype i = 0; i < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        out += kSymbols[(state >> 16) & 63];
        if (i % 76 == 75) out += "\r\n";
    }
    return out;
}

// One multipart/mixed of `nested` multiparts of one text part each, then a large attachment.
QByteArray nestedMail(int nested, qsizetype attachmentBytes, bool commented) {
    const QByteArray boundary = commented ? "boundary=B (c)" : "boundary=\"B\"";
    QByteArray m =
        "From: a@lab.example\r\nTo: b@clinic.example\r\nSubject: Resultats\r\nMIME-Version: "
        "1.0\r\nContent-Type: multipart/mixed; boundary=\"top\"\r\n\r\n";
    for (int i = 0; i < nested; ++i)
        m += "--top\r\nContent-Type: multipart/mixed; " + boundary +
             "\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nligne " + QByteArray::number(i) +
             "\r\n--B--\r\n";
    m += "--top\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64Lines(attachmentBytes) + "\r\n--top--\r\n";
    return m;
}

void BM_ReadNestedBoundaries(benchmark::State& state) {
    const int nested = static_cast<int>(state.range(0));
    const QByteArray m = nestedMail(nested, state.range(1) * 1000 * 1000, state.range(2) != 0);
    for (auto _ : state) {
        const MailMessage mail = MailMessage::fromBytes(m);
        benchmark::DoNotOptimize(mail.isNull());
        state.PauseTiming();
        // The first text part is the body; the others come as other text parts.
        const bool whole =
            !mail.hasContentOutsideParts() && mail.otherTextParts().size() + 1 == nested;
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("the nested parts were not all found");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
    state.counters["mail_MB"] = static_cast<double>(m.size()) / 1e6;
}

BENCHMARK(BM_ReadNestedBoundaries)
    ->ArgNames({"nested", "MB", "commented"})
    ->ArgsProduct({{8000}, {20}, {1, 0}})
    ->ArgsProduct({{40000}, {91}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
