// The Nevora archive of one sent mail (its description and one document) with 0, 100, 1,000 and
// 10,000 other descriptions waiting in the emission folder, each of which it reads to learn
// whether the document is still listed.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "nevora/NevoraArchive.h"

namespace {

// Returns the path so that a call can stand inside a larger expression; an unopenable file gives
// an empty string instead. The file is closed on return, so its content is flushed before the
// caller uses the path.
QString write(const QString& path, const QByteArray& content) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    out.write(content);
    return path;
}

// The id is inserted as it stands, without XML escaping, so it must hold no markup characters; the
// callers pass only a letter and a number, such as W12.
QByteArray description(const QByteArray& documentId) {
    return "<MSGNEVORA><TITRE>Bilan</TITRE><MSGDESTINATAIRES><MSGDESTINATAIRE>"
           "<IDNEVORADESTINATAIRE>D-ALICE</IDNEVORADESTINATAIRE></MSGDESTINATAIRE>"
           "</MSGDESTINATAIRES><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>" +
           documentId +
           "</IDDOCUMENT><EXTENSION>pdf</EXTENSION><NOMORIGINAL>scan.pdf</NOMORIGINAL>"
           "</MSGDOCUMENT></MSGDOCUMENTS></MSGNEVORA>";
}

void BM_ArchiveOneMail(benchmark::State& state) {
    QTemporaryDir dir;
    QDir root(dir.path());
    root.mkpath(QStringLiteral("Emission"));
    root.mkpath(QStringLiteral("Sent"));
    const QString emission = root.filePath(QStringLiteral("Emission"));
    const QString sent = root.filePath(QStringLiteral("Sent"));
    // These ids start with W and the measured mail's with M, so no waiting description lists the
    // measured document.
    for (int i = 0; i < state.range(0); ++i) {
        const QByteArray id = "W" + QByteArray::number(i);
        write(QDir(emission).filePath(QString::fromLatin1(id) + ".xml"), description(id));
    }
    const auto none = [](const QByteArray&) {};
    // Counts on across iterations, giving M0, M1 and so on, so that no mail reuses the file names
    // of an earlier one.
    int mail = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray id = "M" + QByteArray::number(mail++);
        // The description M0.xml names document M0, matching the file M0.pdf written beside it.
        const NevoraMailRecord record{
            QFile::encodeName(
                write(QDir(emission).filePath(QString::fromLatin1(id) + ".xml"), description(id))),
            {QFile::encodeName(
                write(QDir(emission).filePath(QString::fromLatin1(id) + ".pdf"), "%PDF"))}};
        state.ResumeTiming();
        // Planning and archiving are timed together; writing the mail's two files is not.
        benchmark::DoNotOptimize(
            NevoraArchive::archive(NevoraArchive::plan(record, sent), sent, none));
    }
}
BENCHMARK(BM_ArchiveOneMail)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
