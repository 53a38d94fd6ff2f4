/*
 * Checks how App saves its settings with writeprefs() and reads them back with readprefs(). The
 * file is one record of 37 fields in a fixed order, without names, so a field is known by its
 * position alone. A test either changes app().settings(), saves, and reads again after restart(),
 * or builds the bytes by hand with Record and looks at what readprefs() makes of them. Results are
 * judged by the settings and by the log lines. The password takes its own way through
 * PasswordVault, whose key file lies in the configuration folder, apart from the settings.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AppFixture.h"
#include "app/PasswordVault.h"

namespace {

// The helpers cut the record where the tests need it: firstSeven() stops after the mail address,
// and rest() completes the same record to 37 fields.
class SettingsFileTest : public AppFixture {
protected:
    // Documents is made here because tests call writeprefs() without Event_Open(), which creates
    // it at start-up. tx and rx must exist as well: the path of a missing folder is kept but logs
    // an ATTENTION line, and the round-trip test allows none.
    SettingsFileTest() {
        QDir().mkpath(home_.documents());
        QDir().mkpath(home_.path("tx"));
        QDir().mkpath(home_.path("rx"));
    }

    // Every setting away from its start-up value.
    void setEverything(App& a) {
        a.settings().fTxFolderItems = home_.path("tx");
        a.settings().fRxFolderItems = home_.path("rx");
        a.settings().fsmtp = "smtp.example";
        a.settings().fpop3 = "pop.example";
        a.settings().fcomptepop3 = "compte";
        a.settings().fpassword = "s3cret";
        a.settings().femail = "labo@example";
        a.settings().fAutoSendAtLaunch = true;
        a.settings().fAutoReceiveAtLaunch = true;
        a.settings().fCheckBoxCrypted = true;
        a.settings().fAutoAFNORVQS = true;
        a.settings().fCheckBoxAuth = true;
        a.settings().fCheckBoxHPRIM = true;
        a.settings().fClefHPRIM = "clef-hprim";
        a.settings().fDestHPRIM = "dest@example";
        a.settings().fCheckBoxTxPJ = true;
        a.settings().fmonitoringOK = true;
        a.settings().fOpenStatAtLaunch = true;
        // This flag starts as true, so false is the value that shows it was saved.
        a.settings().f1dossierParExp = false;
        a.settings().fFxNevora = true;
        a.settings().fTxTXTouMVZ = true;
        a.settings().fCR = 1;
        a.settings().fgenererxmlksw = true;
        a.settings().faccents = 2;
        a.settings().fproxymorvella = true;
        a.settings().fLZO = true;
        a.settings().faccentsFichierAPoster = 2;
        a.settings().fprehprim = true;
        a.settings().fquotedprintable = true;
        a.settings().fClefLigne11 = true;
        a.settings().fcheckboxinfo = true;
        a.settings().fdeletecodepatient = true;
        a.settings().fdecodequotedprintable = true;
        a.settings().fPrefsubmit = true;
        a.settings().fKeyFolderPath = "/keys/";
        a.settings().fNFichierSujet = true;
        // Must differ from ".txt", which an empty or missing field gives too.
        a.settings().fext = ".hpr";
    }

    // The record up to field 7 (the password as given), as tests build it by hand.
    Record firstSeven(const QByteArray& password = "pw") {
        Record r;
        // The record holds the folders as bytes in the file system's encoding, hence encodeName();
        // the settings hold them as QString.
        r.text(QFile::encodeName(home_.path("tx")))
            .text(QFile::encodeName(home_.path("rx")))
            .text("smtp.example")
            .text("pop.example")
            .text("compte")
            .text(password)
            .text("labo@example");
        return r;
    }
    // Fields 8 to 37 with start-up values but fext.
    Record& rest(Record& r, const QByteArray& ext = ".txt") {
        // Six flags, then the two texts 14 and 15, then six flags of which only field 19 is true:
        // that is f1dossierParExp at its start-up value.
        for (int i = 8; i <= 13; ++i) r.flag(false);
        r.text("").text("");
        for (int i = 16; i <= 21; ++i) r.flag(i == 19);
        // Fields 22 to 27. The integers 0, 1 and 1 are the start-up values of fCR, faccents and
        // faccentsFichierAPoster.
        r.integer(0).flag(false).integer(1).flag(false).flag(false).integer(1);
        for (int i = 28; i <= 34; ++i) r.flag(false);
        r.text("").flag(false).text(ext);
        // This is the caller's own record, changed in place, so a test can go on appending to it
        // or take its bytes.
        return r;
    }
};

TEST_F(SettingsFileTest, EveryFieldSurvivesARoundTrip) {
    setEverything(app());
    app().writeprefs();
    // The new app begins with start-up values, so what matches below has come from the file.
    restart();
    app().readprefs();
    const App& a = app();
    EXPECT_EQ(a.settings().fTxFolderItems, home_.path("tx"));
    EXPECT_EQ(a.settings().fRxFolderItems, home_.path("rx"));
    EXPECT_EQ(a.settings().fsmtp, "smtp.example");
    EXPECT_EQ(a.settings().fpop3, "pop.example");
    EXPECT_EQ(a.settings().fcomptepop3, "compte");
    EXPECT_EQ(a.settings().fpassword, "s3cret");
    EXPECT_EQ(a.settings().femail, "labo@example");
    // These 22 flags and f1dossierParExp make 23; with 11 texts and 3 integers that is the whole
    // record of 37. A new field needs a value in setEverything() and a check here.
    for (bool GatewaySettings::*flag :
         {&GatewaySettings::fAutoSendAtLaunch,  &GatewaySettings::fAutoReceiveAtLaunch,
          &GatewaySettings::fCheckBoxCrypted,   &GatewaySettings::fAutoAFNORVQS,
          &GatewaySettings::fCheckBoxAuth,      &GatewaySettings::fCheckBoxHPRIM,
          &GatewaySettings::fCheckBoxTxPJ,      &GatewaySettings::fmonitoringOK,
          &GatewaySettings::fOpenStatAtLaunch,  &GatewaySettings::fFxNevora,
          &GatewaySettings::fTxTXTouMVZ,        &GatewaySettings::fgenererxmlksw,
          &GatewaySettings::fproxymorvella,     &GatewaySettings::fLZO,
          &GatewaySettings::fprehprim,          &GatewaySettings::fquotedprintable,
          &GatewaySettings::fClefLigne11,       &GatewaySettings::fcheckboxinfo,
          &GatewaySettings::fdeletecodepatient, &GatewaySettings::fdecodequotedprintable,
          &GatewaySettings::fPrefsubmit,        &GatewaySettings::fNFichierSujet})
        EXPECT_TRUE(a.settings().*flag);
    EXPECT_FALSE(a.settings().f1dossierParExp);
    EXPECT_EQ(a.settings().fClefHPRIM, "clef-hprim");
    EXPECT_EQ(a.settings().fDestHPRIM, "dest@example");
    EXPECT_EQ(a.settings().fCR, 1);
    EXPECT_EQ(a.settings().faccents, 2);
    EXPECT_EQ(a.settings().faccentsFichierAPoster, 2);
    EXPECT_EQ(a.settings().fKeyFolderPath, "/keys/");
    EXPECT_EQ(a.settings().fext, ".hpr");
    for (const QByteArray& m : logMessages()) EXPECT_FALSE(m.startsWith("ATTENTION")) << m.data();
}

TEST_F(SettingsFileTest, FileLayoutIsFixedOrderBigEndianAndOwnerOnly) {
    setEverything(app());
    app().settings().fpassword.clear();  // an empty password stays empty: the bytes are predictable
    app().writeprefs();
    const QByteArray file = readFile(settingsPath());
    Record r;
    r.text(QFile::encodeName(home_.path("tx")))
        .text(QFile::encodeName(home_.path("rx")))
        .text("smtp.example")
        .text("pop.example")
        .text("compte")
        .text("")
        .text("labo@example");
    for (int i = 8; i <= 13; ++i) r.flag(true);
    r.text("clef-hprim").text("dest@example");  // field 14 before field 15
    // Fields 16 to 21; the false one is field 19, f1dossierParExp, as setEverything() leaves it.
    r.flag(true).flag(true).flag(true).flag(false).flag(true).flag(true);
    // The length 4 has to be given, since a literal that begins with a zero byte would otherwise
    // make an empty array. fCR = 1 is stored as 00 00 00 01, most significant byte first, and
    // faccents = 2 as 00 00 00 02.
    r.raw(QByteArray("\0\0\0\1", 4)).flag(true).raw(QByteArray("\0\0\0\2", 4));
    r.flag(true).flag(true).integer(2);
    for (int i = 28; i <= 34; ++i) r.flag(true);
    r.text("/keys/").flag(true).text(".hpr");
    EXPECT_EQ(file, r.bytes());
    // In Qt's permissions 0x0070 is the group and 0x0007 the others, so a result of 0 means
    // neither has read, write or execute rights.
    EXPECT_EQ(QFileInfo(settingsPath()).permissions() & 0x0077, 0);
    // Each save logs the mode lines.
    EXPECT_EQ(logMessages().last(), "DECODAGE HPRIM");
}

TEST_F(SettingsFileTest, NoFileKeepsStartUpValuesSilently) {
    ASSERT_TRUE(app().Event_Open());
    EXPECT_TRUE(app().settings().f1dossierParExp);
    EXPECT_EQ(app().settings().faccents, 1);
    // The lines about a short or damaged file contain this word. A missing file must not be taken
    // for an empty one, which does log that 0 fields were read.
    for (const QByteArray& m : logMessages()) EXPECT_FALSE(m.contains("préférences"));
}

TEST_F(SettingsFileTest, EmptyExtensionReadsAsTxt) {
    Record r = firstSeven();
    // Field 37 is present but empty here, so the record is complete and the empty value itself has
    // to be turned into ".txt".
    writeFile(settingsPath(), rest(r, "").bytes());
    app().readprefs();
    EXPECT_EQ(app().settings().fext, ".txt");
    EXPECT_EQ(app().settings().fpassword, "pw");
}

TEST_F(SettingsFileTest, ShortFileKeepsStartUpValuesForTheMissingFieldsAndSaysSo) {
    // The record ends cleanly after field 7 of 37: what was read is kept, and the 30 other
    // settings stay as they started.
    writeFile(settingsPath(), firstSeven().bytes());
    ASSERT_TRUE(app().Event_Open());
    EXPECT_EQ(app().settings().fsmtp, "smtp.example");
    EXPECT_EQ(app().settings().femail, "labo@example");
    EXPECT_TRUE(app().settings().f1dossierParExp);
    EXPECT_EQ(app().settings().faccents, 1);
    EXPECT_EQ(app().settings().faccentsFichierAPoster, 1);
    EXPECT_EQ(app().settings().fext, ".txt");
    EXPECT_TRUE(
        logMessages().contains("ATTENTION\tFichier de préférences incomplet\t7 champs lus sur 37"));
}

TEST_F(SettingsFileTest, DamagedRecordsStopAtTheDamage) {
    struct Case {
        const char* name;
        QByteArray record;
        int fieldsRead;
        const char* state;
    };
    QByteArray cutText = firstSeven().bytes();
    // "labo@example" has 12 bytes and 7 of them remain. A field cut in the middle does not count,
    // so the log says 6.
    cutText.chop(5);  // field 7 announces more bytes than the file holds
    Record badFlag = firstSeven();
    // Field 8 is a good flag and counts. The byte 7 standing where field 9 should be is not
    // accepted as a flag, so reading stops at 8 with "endommagé"; "incomplet" is for a record that
    // ends too early.
    badFlag.flag(true).raw("\x07");
    const Case cases[] = {
        {"text longer than the file", cutText, 6, "incomplet"},
        {"flag byte out of step", badFlag.bytes(), 8, "endommagé"},
        {"empty file", QByteArray(), 0, "incomplet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(settingsPath(), c.record);
        // The log is kept from one start to the next, so it is removed to make sure that last()
        // finds a line of this case and not of the one before.
        QFile::remove(home_.documents() + "/ZoreviMV_Devav.log");
        restart();
        app().readprefs();
        EXPECT_TRUE(app().settings().f1dossierParExp);
        EXPECT_FALSE(app().settings().fAutoReceiveAtLaunch);
        EXPECT_EQ(app().settings().fext, ".txt");
        EXPECT_EQ(logMessages().last(), QByteArray("ATTENTION\tFichier de préférences ") + c.state +
                                            "\t" + QByteArray::number(c.fieldsRead) +
                                            " champs lus sur 37");
    }
}

TEST_F(SettingsFileTest, ExtraBytesAfterTheLastFieldAreIgnored) {
    Record r = firstSeven();
    // rest() hands back r itself, so these bytes land right after field 37 in the record written
    // below.
    rest(r, ".dat").raw("trailing");
    writeFile(settingsPath(), r.bytes());
    app().readprefs();
    EXPECT_EQ(app().settings().fext, ".dat");
    // The surplus is not even mentioned in the log.
    EXPECT_TRUE(logMessages().isEmpty());
}

TEST_F(SettingsFileTest, LittleEndianIntegersAreRecognised) {
    Record r = firstSeven();
    for (int i = 8; i <= 13; ++i) r.flag(false);
    r.text("").text("");
    for (int i = 16; i <= 21; ++i) r.flag(false);
    // Read as big-endian, 01 00 00 00 would be 16777216 and 02 00 00 00 would be 33554432; the
    // reader has to notice the order and give 1 and 2. The three integers of this record all have
    // the same order.
    r.raw(QByteArray("\1\0\0\0", 4)).flag(false).raw(QByteArray("\2\0\0\0", 4));
    r.flag(false).flag(false).raw(QByteArray("\2\0\0\0", 4));
    for (int i = 28; i <= 34; ++i) r.flag(false);
    r.text("").flag(false).text(".txt");
    writeFile(settingsPath(), r.bytes());
    app().readprefs();
    EXPECT_EQ(app().settings().fCR, 1);
    EXPECT_EQ(app().settings().faccents, 2);
    EXPECT_EQ(app().settings().faccentsFichierAPoster, 2);
}

TEST_F(SettingsFileTest, UnusableFolderPathLeavesTheFolderUnsetNeverTheDesktop) {
    writeFile(home_.path("file-not-folder"), "x");
    struct Case {
        const char* name;
        QByteArray path;
    };
    // The folder tx does exist under the test's home, yet the bare name "tx" is refused: a
    // relative path is not resolved against the current folder.
    const Case cases[] = {
        {"regular file", QFile::encodeName(home_.path("file-not-folder"))},
        {"relative path", "tx"},
        {"old colon form", "Macintosh HD:Users:labo:Emission:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r;
        // Only two of the 37 fields are written, which is itself worth a line in the log, so the
        // check below uses contains() and not last(). The good second folder shows that reading
        // goes on after a refused one.
        r.text(c.path).text(QFile::encodeName(home_.path("rx")));
        writeFile(settingsPath(), r.bytes());
        QFile::remove(home_.documents() + "/ZoreviMV_Devav.log");
        restart();
        app().readprefs();
        EXPECT_TRUE(app().settings().fTxFolderItems.isEmpty());
        EXPECT_EQ(app().settings().fRxFolderItems, home_.path("rx"));
        EXPECT_TRUE(logMessages().contains(
            "ATTENTION\tDossier inutilisable, laissé vide\tfTxFolderItems\t" + c.path));
    }
}

// A share not mounted yet at start-up: the path stays, and so does it through the next save.
TEST_F(SettingsFileTest, AMissingFolderKeepsItsPathThroughTheNextSave) {
    // Neither the folders nor their parent "share" are made. Unlike the unusable paths above, a
    // path that is merely missing may become valid later, so it is kept.
    const QString emission = home_.path("share/emission");
    const QString reception = home_.path("share/reception");
    Record r;
    r.text(QFile::encodeName(emission)).text(QFile::encodeName(reception));
    writeFile(settingsPath(), r.bytes());
    restart();
    app().readprefs();
    EXPECT_EQ(app().settings().fTxFolderItems, emission);
    EXPECT_EQ(app().settings().fRxFolderItems, reception);
    // Exactly one line for each folder. The count is taken before the second read, so that only
    // one read has had its say.
    for (const auto& [field, path] :
         {std::pair{"fTxFolderItems", emission}, {"fRxFolderItems", reception}})
        EXPECT_EQ(logMessages().count(QByteArray("ATTENTION\tDossier introuvable, en attente\t") +
                                      field + '\t' + QFile::encodeName(path)),
                  1);
    app().writeprefs();
    restart();
    app().readprefs();
    EXPECT_EQ(app().settings().fTxFolderItems, emission);
    EXPECT_EQ(app().settings().fRxFolderItems, reception);
}

TEST_F(SettingsFileTest, UnsetFoldersAreWrittenEmptyAndReadBackUnset) {
    // An empty path means that no folder was chosen. It is read back without the line that an
    // unusable path gets.
    app().writeprefs();
    restart();
    app().readprefs();
    EXPECT_TRUE(app().settings().fTxFolderItems.isEmpty());
    EXPECT_TRUE(app().settings().fRxFolderItems.isEmpty());
    for (const QByteArray& m : logMessages()) EXPECT_FALSE(m.startsWith("ATTENTION")) << m.data();
}

TEST_F(SettingsFileTest, TextOf255BytesRoundTripsAnd256IsRefusedWithoutTouchingTheFile) {
    // 255 bytes is the longest text a field takes, so this is the last length that must pass.
    app().settings().fClefHPRIM = QByteArray(255, 'k');
    app().writeprefs();
    restart();
    app().readprefs();
    EXPECT_EQ(app().settings().fClefHPRIM, QByteArray(255, 'k'));

    const QByteArray before = readFile(settingsPath());
    // One text that is too long refuses the whole save: the file keeps its former bytes, and the
    // log names the field.
    app().settings().fDestHPRIM = QByteArray(256, 'd');
    app().writeprefs();
    EXPECT_EQ(readFile(settingsPath()), before);
    EXPECT_EQ(logMessages().last(),
              "ATTENTION\tPréférences non enregistrées : texte trop long\tfDestHPRIM");

    // The protected form of a long password does not fit its field either.
    app().settings().fDestHPRIM.clear();
    app().settings().fpassword = QByteArray(200, 'p');
    app().writeprefs();
    EXPECT_EQ(readFile(settingsPath()), before);
    EXPECT_EQ(logMessages().last(),
              "ATTENTION\tPréférences non enregistrées : texte trop long\tfpassword");
}

TEST_F(SettingsFileTest, PasswordKeyCannotBeMadeSoNothingIsSaved) {
    // The key file goes inside this folder, which cannot be made while a file has its name.
    writeFile(home_.path("config"), "a file where the configuration folder should be");
    // The password must not be empty: an empty one is stored as it is and needs no key, so the
    // save would succeed.
    app().settings().fpassword = "pw";
    app().writeprefs();
    // Without a key the save is given up as a whole; the password is not written in plain text
    // instead.
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_TRUE(logMessages().last().startsWith(
        "ATTENTION\tPréférences non enregistrées : mot de passe\t"));
}

TEST_F(SettingsFileTest, PlainTextPasswordIsReadThenProtectedOnSave) {
    Record r = firstSeven("plain-pw");
    writeFile(settingsPath(), rest(r).bytes());
    app().readprefs();
    // A text that is not in the protected form is taken as the password itself.
    EXPECT_EQ(app().settings().fpassword, "plain-pw");

    app().writeprefs();
    const QByteArray file = readFile(settingsPath());
    // The next save replaces the plain form, and makes the key file that did not exist until then.
    EXPECT_FALSE(file.contains("plain-pw"));
    const QString key = PasswordVault::keyFileIn(home_.path("config"));
    EXPECT_TRUE(QFileInfo(key).isFile());
    EXPECT_EQ(QFileInfo(key).permissions() & 0x0077, 0);
    EXPECT_NE(QFileInfo(key).absolutePath(), home_.documents()) << "never beside the settings";

    restart();
    app().readprefs();
    EXPECT_EQ(app().settings().fpassword, "plain-pw");
    // The whole log is searched, so it covers the reading and saving of both apps.
    for (const QByteArray& m : logFile().split('\n')) EXPECT_FALSE(m.contains("plain-pw"));
}

TEST_F(SettingsFileTest, ProtectedPasswordWithoutItsKeyIsLoggedAndLeftEmpty) {
    app().settings().fpassword = "pw";
    app().writeprefs();
    // Removed after the save and before the next read, so the file holds a protected password that
    // can no longer be revealed.
    QFile::remove(PasswordVault::keyFileIn(home_.path("config")));
    restart();
    app().readprefs();
    EXPECT_TRUE(app().settings().fpassword.isEmpty());
    // Being the last line, it also shows that no "incomplet" or "endommagé" follows: the loss
    // stays with this one field.
    EXPECT_TRUE(logMessages().last().startsWith("ATTENTION\tMot de passe illisible"));
    EXPECT_EQ(app().settings().fsmtp, "") << "the rest of the file is still read";
    EXPECT_EQ(app().settings().fext, ".txt");
}

TEST_F(SettingsFileTest, FailedSaveIsLoggedAndNoModeLinesFollow) {
    QDir().mkpath(settingsPath());  // a folder where the file should be
    app().writeprefs();
    ASSERT_FALSE(logMessages().isEmpty());
    EXPECT_TRUE(logMessages().last().startsWith("ATTENTION\tPréférences non enregistrées"));
    // After a successful save with the start-up settings this line would be in the log, as sending
    // is manual unless chosen otherwise.
    EXPECT_FALSE(logMessages().contains("EMISSION MANUELLE"));
}

TEST_F(SettingsFileTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    // The first record is much longer than the second, so the new file has to replace the old one
    // and not just overwrite its beginning.
    app().settings().fsmtp = QByteArray(200, 's');
    app().writeprefs();
    app().settings().fsmtp = "short";
    app().writeprefs();
    restart();
    app().readprefs();
    EXPECT_EQ(app().settings().fsmtp, "short");
    // Hidden files are included so that a temporary file with a leading dot would show. The list
    // is exact because Event_Open() is not called here, which would add the lock file, and
    // entryList() sorts by name.
    const QStringList left = QDir(home_.documents()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{"TunMOR-devav.prf", "ZoreviMV_Devav.log"}));
}

TEST_F(SettingsFileTest, PasswordVaultRejectsTamperedText) {
    const PasswordVault vault(PasswordVault::keyFileIn(home_.path("config")));
    const auto stored = vault.protect("abc");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(PasswordVault::isProtected(*stored));
    EXPECT_EQ(vault.reveal(*stored), QByteArray("abc"));
    QByteArray tampered = *stored;
    // Counted from the colon, past the leading mark, so that the change hits protected content and
    // isProtected() is not what is tested.
    const qsizetype i = tampered.indexOf(':') + 20;  // inside the sealed bytes and tag
    // Whatever stands there, the character really changes: an 'A' becomes 'B', and anything else
    // becomes 'A'.
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    // reveal() gives no value at all for changed text, not a wrong password.
    EXPECT_FALSE(vault.reveal(tampered));
    EXPECT_NE(vault.protect("abc"), stored) << "a fresh nonce for every save";
}

}  // namespace
