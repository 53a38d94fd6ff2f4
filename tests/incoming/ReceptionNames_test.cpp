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

TEST(ReceptionNamesTest, SenderFolderIsNeverHiddenNorOutsideTheRoot) {
    EXPECT_EQ(ReceptionNames::senderFolder("Laboratoire Nord <labnord"),
              QStringLiteral("Laboratoire Nord <labnord"));
    for (const char* refused : {".20000101-000000-1.report.tmp", ".", "..", "../up", ""})
        EXPECT_FALSE(ReceptionNames::senderFolder(refused)) << refused;
}

}  // namespace
