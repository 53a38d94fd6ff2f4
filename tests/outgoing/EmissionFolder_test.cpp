// The emission folder lying where the program writes: batches end to end inside the program,
// with the real library and a scripted SMTP peer.
#include <gtest/gtest.h>

#include "support/EmissionBatches.h"

using namespace EmissionTest;

namespace {

// What a received document becomes after one batch when the emission and reception folders
// overlap: it stays where the reception put it, and nothing is mailed.
TEST_F(EmissionFolderTest, AReceivedDocumentIsNeverMailedFromAnOverlappingFolder) {
    struct Case {
        const char* what;
        QString reception;
        QString received;  // where the reception wrote the document
    };
    const Case cases[] = {
        {"emission = reception, one folder per sender", home.emission(),
         home.emission() + "/labnord/20240301-101010-1000.txt"},
        {"reception inside emission", home.emission() + "/Reception",
         home.emission() + "/Reception/20240301-101010-1000.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int said = logCount("ATTENTION\tDossier d'émission refusé");
        app().settings().fRxFolderItems = c.reception;
        place(c.received, "Compte rendu du laboratoire\r\n");
        EXPECT_EQ(runBatches(1), 1);
        EXPECT_TRUE(smtp.recipients().isEmpty()) << smtp.recipients().join(' ').constData();
        EXPECT_TRUE(QFileInfo::exists(c.received)) << "the document stays for its reader";
        EXPECT_TRUE(entries(home.sent()).isEmpty());
        EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), said + 1);
        // Said once while the settings stay as they are.
        runBatches(1);
        EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), said + 1);
        QDir(home.emission()).removeRecursively();
        QDir().mkpath(home.emission());
        app().settings().fRxFolderItems.clear();
        runBatches(1);
    }
}

// A settings file written by hand with the reception folder in the emission folder: said once at
// the start, no batch mails, and every other setting is read and kept.
TEST_F(EmissionFolderTest, ASettingsFileThatOverlapsIsSaidOnceAndKeepsItsOtherSettings) {
    app().settings().fRxFolderItems = home.emission() + "/Reception";
    ASSERT_TRUE(QDir().mkpath(app().settings().fRxFolderItems));
    app().writeprefs();
    home.restart();
    EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), 1);
    EXPECT_EQ(app().settings().fsmtp, smtp.host());
    EXPECT_EQ(app().settings().fRxFolderItems, home.emission() + "/Reception");
    place(home.emission() + "/Reception/20240301-101010-1000.txt", "Compte rendu\r\n");
    runBatches(2);
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), 1);
    EXPECT_FALSE(app().status().sendInProgress());
}

// Documents chosen as the emission folder: the program's archive and every other folder of
// Documents would be correspondents, and an archived file would go again at each batch.
TEST_F(EmissionFolderTest, DocumentsAsTheEmissionFolderMailsNothing) {
    const QString documents = home.path("Documents");
    app().settings().fTxFolderItems = documents;
    place(documents + "/CAB1/resultat.txt", "Résultat\r\n");
    const int ended = runBatches(4, 200);
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(smtp.mails().size(), 0) << smtp.recipients().join(' ').constData();
    EXPECT_TRUE(QFileInfo::exists(documents + "/CAB1/resultat.txt"));
    EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), 1);

    // Mended: the road runs again from the next batch.
    app().settings().fTxFolderItems = home.emission();
    home.drop("CAB1", "resultat.txt", "Résultat\r\n");
    runBatches(1);
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(logCount("EMISSION\tDossier d'émission de nouveau utilisable"), 1);
}

// Whatever the settings say: a folder of the emission folder that is one the program writes, or
// lies inside one (a link making the emission's CAB2 the reception's CAB2, "one folder per
// correspondent both ways"), is nobody's mailbox, said once. Before, the received document was
// mailed back and left the reception folder for the archive.
TEST_F(EmissionFolderTest, AFolderTheProgramWritesIsNeverTakenForACorrespondent) {
    struct Case {
        const char* what;
        QString target;  // what the link in the emission folder names
        QString name;    // the link's name there
        QString inside;  // a file already in the target
    };
    const QString reception = home.path("Reception");
    const Case cases[] = {
        {"a link to the archive", home.sent(), "archive",
         home.sent() + "/20240301-101010-1000.txt"},
        {"a link to a correspondent's folder of the reception folder", reception + "/CAB2", "CAB2",
         reception + "/CAB2/20240301-101010-1000.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.restart();
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
        app().settings().fRxFolderItems = reception;
        const qsizetype mailed = smtp.recipients().size();
        place(c.inside, "Déjà là\r\n");
        ASSERT_TRUE(QFile::link(c.target, home.emission() + "/" + c.name));
        home.drop("CAB1", "resultat.txt", "Résultat\r\n");
        runBatches(2);
        RecordProperty(c.what, int(smtp.recipients().size() - mailed));
        EXPECT_EQ(smtp.recipients().size(), mailed + 1);
        EXPECT_TRUE(smtp.recipients().value(mailed).startsWith("CAB1@"));
        EXPECT_TRUE(QFileInfo::exists(c.inside));
        EXPECT_EQ(logCount("ATTENTION\tDossier de correspondant dans un dossier du programme, pas "
                           "d'envoi\t" +
                           c.name.toUtf8()),
                  1);
        QFile::remove(home.emission() + "/" + c.name);
    }
}

}  // namespace
