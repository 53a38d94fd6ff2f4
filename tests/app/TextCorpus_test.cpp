// The shared corpus of documents as today's tools save them (French typography in Windows-1252
// and Mac OS Roman, the same lines in UTF-8 and UTF-16, a UTF-8 body with a footer in the
// setting's set, Cyrillic initials, a short Mac OS Roman letter; then UTF-8 results beside a
// template in the set that holds more accents, letters in the set with a UTF-8 name merged in,
// short UTF-8 values whose only characters beyond ASCII are a Greek sign, a Vietnamese name or an
// ordinal's superscript letters), each read as its expected text.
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

struct Count {
    int read = 0;
    int differ = 0;
};

// Reads every case of one manifest of the corpus.
Count readManifest(const QString& name) {
    Count count;
    QFile manifest(kCorpus + '/' + name);
    EXPECT_TRUE(manifest.open(QIODevice::ReadOnly)) << name.toStdString();
    const QList<QByteArray> rows = manifest.readAll().split('\n');
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QList<QByteArray> row = rows[r].split('\t');
        if (row.size() < 4) continue;
        for (const Case& c : casesOf(row)) {
            ++count.read;
            const QString text = OutsideText::read(c.bytes, c.set).text;
            if (text == QString::fromUtf8(c.expected)) continue;
            ++count.differ;
            ADD_FAILURE() << c.where.toStdString() << ": read \"" << text.toStdString()
                          << "\", typed \"" << c.expected.toStdString() << '"';
        }
    }
    return count;
}

TEST(TextCorpus, EveryDocumentReadsAsItWasTyped) {
    if (!QDir(kCorpus).exists()) GTEST_SKIP() << "no shared corpus beside the sources";
    const Count first = readManifest("manifest.tsv");
    const Count mixed = readManifest("mixed.tsv");
    RecordProperty("manifest", std::to_string(first.differ) + " of " + std::to_string(first.read));
    RecordProperty("mixed", std::to_string(mixed.differ) + " of " + std::to_string(mixed.read));
    EXPECT_EQ(first.read, 1010);
    EXPECT_EQ(mixed.read, 40);
    EXPECT_EQ(first.differ + mixed.differ, 0);
}

}  // namespace
