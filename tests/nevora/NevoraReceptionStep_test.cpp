/*
 * Runs the reception step against a fake library and checks its three outcomes: delivered,
 * undeliverable and not tried. The step gives the body to demime with three folders to fill,
 * decrypts the text part found there, reads sender and recipient from the parameters, and hands
 * back the other files. A test sets the fake's answers before run and reads what the fake recorded
 * after it. The work folder is the only state on disk, and the step must leave nothing of its own
 * in it.
 */
#include "nevora/NevoraReceptionStep.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

// Writes what a case says into the folders it is given, and answers as told.
class FakeLibrary final : public NevoraReceptionLibrary {
public:
    // The fields down to parameters are the answers to give. By default both calls succeed, so a
    // test changes just the answer it is about.
    int32_t demimeResult = 0;
    // nullopt means that no text part is written at all, which is not the same as an empty one.
    std::optional<QByteArray> textPart = QByteArray("#BINASCII1# armour");
    QList<std::pair<QString, QByteArray>> moreText;  // beside the text part, in the mail folder
    QList<std::pair<QString, QByteArray>> html;
    QList<std::pair<QString, QByteArray>> attachments;
    int32_t decryptResult = 0;
    QByteArray clear = "texte clair\n";
    // Empty by default and so without a REPLYTO: a test that expects delivery has to set it.
    QByteArray parameters;

    // From here on the fields record what the step did, to be checked once run has returned.
    int demimeCalls = 0;
    QByteArray demimedBody;
    QByteArray decrypted;
    QStringList foldersSeen;
    bool foldersWereEmpty = true;

    int32_t demime(const QByteArray& entity, const QByteArray& mail, const QByteArray& htmlFolder,
                   const QByteArray& pj) override {
        ++demimeCalls;
        demimedBody = entity;
        // This loop has to come before the writes below, which would make the folders look used.
        // foldersWereEmpty stays false once one folder has held something.
        for (const QByteArray& folder : {mail, htmlFolder, pj}) {
            EXPECT_TRUE(folder.endsWith('/'));
            foldersSeen << QFile::decodeName(folder);
            foldersWereEmpty = foldersWereEmpty && QDir(QFile::decodeName(folder)).isEmpty();
        }
        // The files are written even when demimeResult is a refusal, so a failed unpacking also
        // leaves something to hand back.
        if (textPart) write(mail, "corps.txt", *textPart);
        for (const auto& [name, content] : moreText) write(mail, name, content);
        for (const auto& [name, content] : html) write(htmlFolder, name, content);
        for (const auto& [name, content] : attachments) write(pj, name, content);
        return demimeResult;
    }
    int32_t decrypt(const QByteArray& armoured, QByteArray& out, QByteArray& params) override {
        decrypted = armoured;
        // A refused decryption gives out neither text nor parameters.
        out = decryptResult == 0 ? clear : QByteArray();
        params = decryptResult == 0 ? parameters : QByteArray();
        return decryptResult;
    }

private:
    // The name is appended directly, which relies on the folder's trailing slash checked in
    // demime. If the file does not open, ASSERT_TRUE fails the test and leaves this helper alone;
    // demime carries on.
    static void write(const QByteArray& folder, const QString& name, const QByteArray& content) {
        QFile file(QFile::decodeName(folder) + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

// One byte above the longest body that is refused as too short.
const QByteArray kBody(101, 'b');
const QByteArray kParams =
    "#DESTBEGIN#cab1#DESTEND##TGBEGIN#cab1.nevora@reg.example#TGEND#"
    "#REPLYTOBEGIN#labo.nevora@net.example#REPLYTOEND##IDBEGIN#9#IDEND#";

TEST(NevoraReceptionStep, DeliversTheClearTextWithItsSenderAndRecipient) {
    Folder work;
    FakeLibrary library;
    library.parameters = kParams;
    library.attachments = {{"cr.pdf", "%PDF"}};
    library.html = {{"corps.html", "<html></html>"}};
    // A second text file in the mail folder: corps.txt is still the one decrypted, and this one is
    // handed back.
    library.moreText = {{"corps-2.txt", "note"}};
    const NevoraReception r = NevoraReceptionStep(library, work.path()).run(kBody);
    ASSERT_EQ(r.outcome, NevoraReception::Outcome::Delivered) << r.why.constData();
    EXPECT_EQ(library.demimedBody, kBody);
    EXPECT_EQ(library.decrypted, "#BINASCII1# armour");
    EXPECT_EQ(r.clear, "texte clair\n");
    EXPECT_EQ(r.received.replyTo, QByteArray("labo.nevora@net.example"));
    EXPECT_EQ(r.received.tg, "cab1");
    // Everything the unpacker wrote but the text it decrypts, folder by folder.
    ASSERT_EQ(r.unpacked.size(), 3);
    // The order is mail folder, HTML folder, attachments, whatever order the test filled them in.
    EXPECT_EQ(r.unpacked[0].name, "corps-2.txt");
    EXPECT_EQ(r.unpacked[0].content, "note");
    EXPECT_EQ(r.unpacked[1].name, "corps.html");
    EXPECT_EQ(r.unpacked[2].name, "cr.pdf");
    EXPECT_EQ(r.unpacked[2].content, "%PDF");
    // The three folders were made in the private folder, empty, and are gone again.
    ASSERT_EQ(library.foldersSeen.size(), 3);
    for (const QString& folder : library.foldersSeen)
        EXPECT_TRUE(folder.startsWith(work.path() + "/nevora-")) << folder.toStdString();
    EXPECT_TRUE(library.foldersWereEmpty);
    EXPECT_TRUE(work.entries().isEmpty()) << work.entries().join(' ').toStdString();
}

TEST(NevoraReceptionStep, WhatCannotBeDeliveredSaysWhy) {
    // demimed says whether the library was reached. The expected shortBody, the number of demime
    // calls and the number of files handed back all derive from it.
    struct Case {
        const char* name;
        std::function<void(FakeLibrary&)> set;
        QByteArray body;
        QByteArray why;
        bool demimed;
    };
    // A library code appears in the reason with its meaning when it has one: -5 is explained at
    // length, -95 just gets "code inconnu".
    const QList<Case> cases = {
        {"body of 100 characters", {}, QByteArray(100, 'b'), "Corps trop court", false},
        {"unpacking refused", [](FakeLibrary& l) { l.demimeResult = -95; }, kBody,
         "Démimage refusé (-95) (code inconnu)", true},
        {"no text part", [](FakeLibrary& l) { l.textPart.reset(); }, kBody, "Pas de partie texte",
         true},
        {"decryption refused", [](FakeLibrary& l) { l.decryptResult = -5; }, kBody,
         "Déchiffrement refusé (-5) (clé introuvable ou mal nommée, enveloppe sans destinataire "
         "ou message sans partie)",
         true},
        {"no REPLYTO", [](FakeLibrary& l) { l.parameters = "#DESTBEGIN#x#DESTEND#"; }, kBody,
         "Paramètre REPLYTO absent", true},
    };
    for (const Case& c : cases) {
        Folder work;
        FakeLibrary library;
        library.parameters = kParams;
        library.html = {{"corps.html", "<p>"}};
        // Runs after the defaults above so that it overrides them. The first case has no function,
        // and calling an empty std::function would throw.
        if (c.set) c.set(library);
        const NevoraReception r = NevoraReceptionStep(library, work.path()).run(c.body);
        EXPECT_EQ(r.outcome, NevoraReception::Outcome::Undeliverable) << c.name;
        EXPECT_EQ(r.why, c.why) << c.name;
        EXPECT_EQ(r.shortBody, !c.demimed) << c.name;
        EXPECT_EQ(library.demimeCalls, c.demimed ? 1 : 0) << c.name;
        EXPECT_TRUE(r.clear.isEmpty()) << c.name;
        // What the unpacker wrote is handed back whatever failed after it.
        EXPECT_EQ(r.unpacked.size(), c.demimed ? 1 : 0) << c.name;
        EXPECT_TRUE(work.entries().isEmpty()) << c.name;
    }
}

TEST(NevoraReceptionStep, AnEmptyReplyToStillDelivers) {
    Folder work;
    FakeLibrary library;
    // Marks with nothing between them still count as a REPLYTO that is present; it is the absent
    // one that stops delivery.
    library.parameters = "#REPLYTOBEGIN##REPLYTOEND#";
    const NevoraReception r = NevoraReceptionStep(library, work.path()).run(kBody);
    EXPECT_EQ(r.outcome, NevoraReception::Outcome::Delivered);
    EXPECT_EQ(r.received.replyTo, QByteArray(""));
    EXPECT_EQ(r.received.tg, "");
}

TEST(NevoraReceptionStep, LeftoversAreNeverCollectedAndAnUnusableWorkFolderTriesNothing) {
    Folder work;
    // The leftover lies under nevora, whereas the step makes its own folder with a name starting
    // with nevora-.
    QDir(work.path()).mkpath("nevora/pjfolder");
    work.write("nevora/pjfolder/old.pdf", "older message");
    FakeLibrary library;
    library.parameters = kParams;
    const NevoraReception r = NevoraReceptionStep(library, work.path()).run(kBody);
    EXPECT_EQ(r.outcome, NevoraReception::Outcome::Delivered);
    EXPECT_TRUE(library.foldersWereEmpty);
    // The fake writes only corps.txt here, which goes to decryption, so any file in this list
    // would be the leftover.
    EXPECT_TRUE(r.unpacked.isEmpty());

    const QString file = work.write("not-a-folder", "x");
    // One path is null and the other names a plain file, so neither can hold the three folders.
    for (const QString& unusable : {QString(), file}) {
        FakeLibrary untouched;
        const NevoraReception none = NevoraReceptionStep(untouched, unusable).run(kBody);
        EXPECT_EQ(none.outcome, NevoraReception::Outcome::NotTried);
        EXPECT_FALSE(none.why.isEmpty());
        EXPECT_EQ(untouched.demimeCalls, 0);
    }
}

}  // namespace
