/*
 * Checks how SetDefaultKey() picks the default key from the names in a "Clefs" folder and how it
 * rewrites the folder's path. Each test lays out files under the fixture's temporary home, calls
 * SetDefaultKey(), then reads the settings or the log. The extension is the year less 1900, so
 * 2014 gives ".114", and the last matching name in byte order wins.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "AppFixture.h"

namespace {

// The fixture's clock stands in 2014: key files of the year end in ".114".
class DefaultKeyTest : public AppFixture {
protected:
    DefaultKeyTest() {
        QDir().mkpath(home_.documents());
        // The folder searched when fKeyFolderPath is empty.
        app().settings().fmorvellafolder = home_.program();
    }
    QString keys(const QString& folder) const { return folder + "/Clefs"; }
    void keyFiles(const QString& folder, const QStringList& names) {
        QDir().mkpath(keys(folder));
        // Every file has the same content, so only the names can make a difference.
        for (const QString& name : names) writeFile(keys(folder) + "/" + name, "key");
    }
    // The form in which the path is stored afterwards: encoded for the file system, with a closing
    // slash.
    QByteArray libraryForm(const QString& folder) const { return QFile::encodeName(folder) + "/"; }
};

TEST_F(DefaultKeyTest, KeysOfTheYear) {
    const struct {
        const char* name;
        QStringList files;
        QByteArray key;
    } cases[] = {
        {"user key of the year", {"Master.114", "site1.114", "site1.113"}, "site1"},
        {"only master and older keys", {"Master.114", "site2.113"}, ""},
        {"last in byte order wins", {"site3.114", "site4.114"}, "site4"},
        {"five characters", {"X.114"}, "X"},
        {"four characters", {".114"}, ""},
        {"master in any case is never the default", {"master.114", "MASTER.114"}, ""},
        {"upper case before lower case in byte order", {"b.114", "Z.114"}, "b"},
        {"blanks in the name", {"Labo Central.114"}, "Labo Central"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's files, which could otherwise win the lookup.
        QDir(keys(home_.program())).removeRecursively();
        keyFiles(home_.program(), c.files);
        // The lookup fills this setting, so it is emptied to make each case start from the program
        // folder again.
        app().settings().fKeyFolderPath.clear();
        app().SetDefaultKey();
        EXPECT_EQ(app().settings().fdefaultKey, c.key);
        EXPECT_EQ(app().settings().fKeyFolderPath, libraryForm(home_.program()));
    }
}

TEST_F(DefaultKeyTest, LogLines) {
    keyFiles(home_.program(), {"site1.114"});
    app().SetDefaultKey();
    const QByteArray path = libraryForm(home_.program());
    // Compares the whole log, so an extra line or another order fails too.
    EXPECT_EQ(logMessages(), (QList<QByteArray>{"CLEF\tsite1", "CHEMIN CLEFS = '\t" + path + "'"}));

    QFile::remove(keys(home_.program()) + "/site1.114");
    app().SetDefaultKey();
    EXPECT_EQ(
        logMessages().last(),
        "ATTENTION\tClef de cryptage INTROUVABLE dans le dossier Clefs du dossier '" + path + "'");
    EXPECT_TRUE(app().settings().fdefaultKey.isEmpty()) << "cleared at each lookup";
}

TEST_F(DefaultKeyTest, FolderNamedLikeAKeyIsSkipped) {
    keyFiles(home_.program(), {"a.114"});
    // "z.114" sorts after "a.114" and would win if folders were counted.
    QDir().mkpath(keys(home_.program()) + "/z.114");
    app().SetDefaultKey();
    EXPECT_EQ(app().settings().fdefaultKey, "a");
}

TEST_F(DefaultKeyTest, ChosenKeyFolderInEitherFormAndWithBlanks) {
    const QString chosen = home_.path("mes clefs");
    keyFiles(chosen, {"lab.114"});
    // With or without the closing slash, the stored path must end in exactly one.
    for (const QByteArray& given : {QFile::encodeName(chosen), QFile::encodeName(chosen) + "/"}) {
        app().settings().fKeyFolderPath = given;
        app().SetDefaultKey();
        EXPECT_EQ(app().settings().fdefaultKey, "lab");
        EXPECT_EQ(app().settings().fKeyFolderPath, libraryForm(chosen));
    }
}

TEST_F(DefaultKeyTest, KeysFolderFoundByItsExactName) {
    // The file inside would be a valid key of the year; only the lower-case folder name rules it
    // out.
    QDir().mkpath(home_.program() + "/clefs");
    writeFile(home_.program() + "/clefs/lab.114", "key");
    app().SetDefaultKey();
    EXPECT_TRUE(app().settings().fdefaultKey.isEmpty());
}

TEST_F(DefaultKeyTest, MissingKeyFolderStillFixesThePath) {
    // This folder is never created, yet its path must still gain the closing slash.
    app().settings().fKeyFolderPath = QFile::encodeName(home_.path("nowhere"));
    app().SetDefaultKey();
    EXPECT_TRUE(app().settings().fdefaultKey.isEmpty());
    EXPECT_EQ(app().settings().fKeyFolderPath, libraryForm(home_.path("nowhere")));
}

TEST_F(DefaultKeyTest, YearComesFromTheClock) {
    // "old" sorts after "new", so it would win if the year were ignored.
    keyFiles(home_.program(), {"old.114", "new.115"});
    clock_.set(QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0)));
    app().SetDefaultKey();
    EXPECT_EQ(app().settings().fdefaultKey, "new");
}

}  // namespace
