// A stamp is taken when the folder holds it or a name that begins with it and a dot.
#include "incoming/ReceptionNames.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/ReceptionKit.h"

using namespace reception_kit;

namespace {

TEST(ReceptionNamesTest, StampInUseMatchesTheStampAndItsDottedNamesOnly) {
    QTemporaryDir dir;
    writeFile(dir.filePath("20140305-090702-10001.txt"), "");
    EXPECT_FALSE(ReceptionNames::stampInUse(dir.path(), "20140305-090702-1000"));
    for (const char* name : {"20140305-090702-1000", "20140305-090702-1000.f0"}) {
        QTemporaryDir other;
        writeFile(other.filePath(QString::fromLatin1(name)), "");
        EXPECT_TRUE(ReceptionNames::stampInUse(other.path(), "20140305-090702-1000")) << name;
    }
}

// Names one file on a share that ignores case are told apart as names that read alike are.
TEST(ReceptionNamesTest, DistinctNumbersNamesThatDifferOnlyInCase) {
    const struct {
        QStringList names;
        QStringList expected;
    } cases[] = {
        {{"Report.pdf", "report.pdf"}, {"Report.pdf", "report-2.pdf"}},
        {{"Report.pdf", "REPORT.PDF", "report-2.pdf"},
         {"Report.pdf", "REPORT-3.PDF", "report-2.pdf"}},
        {{QString::fromUtf8("é.txt"), QString::fromUtf8("É.TXT")},
         {QString::fromUtf8("é.txt"), QString::fromUtf8("É-2.TXT")}},
        {{"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
        // Letters of every script that has cases, and "ß" folded in full.
        {{QString::fromUtf8("Ștefan.pdf"), QString::fromUtf8("ștefan.pdf"),
          QString::fromUtf8("ȘTEFAN-2.pdf")},
         {QString::fromUtf8("Ștefan.pdf"), QString::fromUtf8("ștefan-3.pdf"),
          QString::fromUtf8("ȘTEFAN-2.pdf")}},
        {{QString::fromUtf8("Straße.pdf"), "STRASSE.pdf"},
         {QString::fromUtf8("Straße.pdf"), "STRASSE-2.pdf"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceptionNames::distinct(c.names), c.expected) << c.names.join(' ').toStdString();
}

// Thousands of one name, in any case, with numbered names of their own among them: each keeps a
// name no other holds in any case.
TEST(ReceptionNamesTest, ManyAlikeNamesAreAllNumberedApart) {
    QStringList names;
    for (int i = 0; i < 3000; ++i) names << (i % 2 ? "Report.pdf" : "REPORT.PDF");
    names << "report-5.pdf" << "report-2.pdf";
    const QStringList given = ReceptionNames::distinct(names);
    QSet<QString> folded;
    for (const QString& name : given) folded.insert(name.toCaseFolded());
    EXPECT_EQ(folded.size(), names.size());
    EXPECT_EQ(given.first(), "REPORT.PDF");
    EXPECT_EQ(given[1], "Report-3.pdf");
    EXPECT_EQ(given.mid(given.size() - 2), (QStringList{"report-5.pdf", "report-2.pdf"}));
}

TEST(ReceptionNamesTest, SenderFolderIsNeverHiddenNorOutsideTheRoot) {
    EXPECT_EQ(ReceptionNames::senderFolder("Laboratoire Nord <labnord"),
              QStringLiteral("Laboratoire Nord <labnord"));
    for (const char* refused : {".20000101-000000-1.report.tmp", ".", "..", "../up", ""})
        EXPECT_FALSE(ReceptionNames::senderFolder(refused)) << refused;
}

}  // namespace
