// The shared corpus of documents as today's tools save them (French typography in Windows-1252
// and Mac OS Roman, the same lines in UTF-8 and UTF-16, a UTF-8 body with a footer in the
// setting's set, Cyrillic initials, a short Mac OS Roman letter), each read as its expected text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/OutsideText.h"

namespace {

const QString kCorpus = QStringLiteral(MORV_SOURCE_DIR "/../shared/corpus/text");

QByteArray contentOf(const QString& name) {
    QFile file(kCorpus + "/cases/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Case {
    QByteArray bytes;
    OutsideText::ByteSet set;
    QByteArray expected;
    QString where;
};

// One case a document: the whole file, or each of its lines.
QList<Case> casesOf(const QList<QByteArray>& row) {
    const QByteArray bytes = contentOf(QString::fromUtf8(row[0]));
    const QByteArray expected = contentOf(QString::fromUtf8(row[3]));
    const OutsideText::ByteSet set =
        row[1] == "mac" ? OutsideText::ByteSet::MacRoman : OutsideText::ByteSet::Windows1252;
    if (row[2] != "line") return {{bytes, set, expected, QString::fromUtf8(row[0])}};
    QList<QByteArray> lines = bytes.split('\n');
    QList<QByteArray> expectedLines = expected.split('\n');
    EXPECT_EQ(lines.size(), expectedLines.size()) << row[0].toStdString();
    QList<Case> cases;
    for (qsizetype i = 0; i < std::min(lines.size(), expectedLines.size()); ++i) {
        if (lines[i].isEmpty() && i + 1 == lines.size()) continue;
        cases << Case{lines[i], set, expectedLines[i],
                      QStringLiteral("%1:%2").arg(QString::fromUtf8(row[0])).arg(i + 1)};
    }
    return cases;
}

TEST(TextCorpus, EveryDocumentReadsAsItWasTyped) {
    if (!QDir(kCorpus).exists()) GTEST_SKIP() << "no shared corpus beside the sources";
    QFile manifest(kCorpus + "/manifest.tsv");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = manifest.readAll().split('\n');
    int read = 0;
    int differ = 0;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QList<QByteArray> row = rows[r].split('\t');
        if (row.size() < 4) continue;
        for (const Case& c : casesOf(row)) {
            ++read;
            const QString text = OutsideText::read(c.bytes, c.set).text;
            if (text == QString::fromUtf8(c.expected)) continue;
            ++differ;
            ADD_FAILURE() << c.where.toStdString() << ": read \"" << text.toStdString()
                          << "\", typed \"" << c.expected.toStdString() << '"';
        }
    }
    EXPECT_EQ(read, 1010);
    EXPECT_EQ(differ, 0);
}

}  // namespace
