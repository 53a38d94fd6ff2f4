// A receiving gateway for tests: an application object in a temporary home with the library's
// real plug-ins bound, key files of this year for "labo" (the sender) and "Master", reception,
// emission and key folders; helpers that compose encrypted mails as a sending gateway does; and
// the tests' POP3 server (FakePop3Server, from the shared mail peers).
//
// Header-only: the incoming and integration tests include it by path.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

#include "../../support/MailPeers.h"
#include "Clock.h"
#include "GatewayHome.h"
#include "MailMessage.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"

namespace reception_kit {

using MailPeers::FakePop3Server;

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Starts a reception run and waits for its end, then a moment more for its QUIT to reach the
// server. False when the run did not end in time.
inline bool runReception(App& app, int timeoutMs = 20000, int settleMs = 100) {
    app.LancerReception();
    const bool ended = waitFor([&app] { return !app.status().receiveInProgress(); }, timeoutMs);
    waitFor([] { return false; }, settleMs);
    return ended;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Names in a folder (hidden ones included), sorted.
inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

// A gateway (see GatewayHome) whose library calls are checked.
class Gateway : public GatewayHome {
public:
    explicit Gateway(std::size_t keyBytes = 400000, const QString& home = {})
        : GatewayHome(QStringLiteral(MORV_BINARY_DIR "/bin"), keyBytes, home) {
        EXPECT_TRUE(bindingProblems().isEmpty()) << bindingProblems().join(' ').toStdString();
    }

    // Windows-1252 text with LF encrypted by "labo" for "dest", as the sending side does it.
    QByteArray encrypt(const QByteArray& text, const QByteArray& params = {}) {
        MorvellaPrivateClass library;
        QByteArray armoured;
        QByteArray id;
        EXPECT_EQ(library.RBCrypterMem4(text, armoured, "labo", app().settings().fKeyFolderPath,
                                        "dest", params, id),
                  0);
        return armoured;
    }
    // A file packed into an encrypted container; its bytes.
    QByteArray pack(const QString& name, const QByteArray& content) {
        return packNative(QFile::encodeName(name), content);
    }
    // The same for a name given as the bytes the sender's file system held (any character set).
    QByteArray packNative(const QByteArray& nativeName, const QByteArray& content) {
        return packFiles({{nativeName, content}});
    }
    // Several files in one container, each named by its bytes.
    QByteArray packFiles(const QList<std::pair<QByteArray, QByteArray>>& files) {
        QDir().mkpath(path("tmp"));
        const QByteArray folder = QFile::encodeName(path("tmp/"));
        QByteArrayList sources;
        for (const auto& [nativeName, content] : files) {
            sources << folder + nativeName;
            if (std::FILE* file = std::fopen(sources.last().constData(), "wb")) {
                std::fwrite(content.constData(), 1, size_t(content.size()), file);
                std::fclose(file);
            }
        }
        const QByteArray container = folder + "packed.mvz";
        MorvellaClass library;
        EXPECT_EQ(library.RBCrypterPieceJointe2(sources.join('|'), container, "labo",
                                                app().settings().fKeyFolderPath, "dest", 0),
                  0);
        std::FILE* packed = std::fopen(container.constData(), "rb");
        QByteArray bytes;
        if (packed) {
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, packed)) > 0;)
                bytes.append(chunk, qsizetype(n));
            std::fclose(packed);
        }
        for (const QByteArray& source : sources) std::remove(source.constData());
        std::remove(container.constData());
        return bytes;
    }

    // The messages of the log file's lines: without date, time and extra text.
    QList<QByteArray> logMessages() const {
        QList<QByteArray> messages;
        const QByteArray log = readFile(path("Documents/ZoreviMV_Devav.log"));
        for (const QByteArray& line : log.split('\n')) {
            if (line.isEmpty()) continue;
            const qsizetype first = line.indexOf('\t');
            const QByteArray rest = line.mid(line.indexOf('\t', first + 1) + 1);
            messages << rest.left(rest.lastIndexOf('\t'));
        }
        return messages;
    }
    bool logged(const QByteArray& message) const { return logMessages().contains(message); }
    int loggedStartingWith(const QByteArray& prefix) const {
        int n = 0;
        for (const QByteArray& m : logMessages()) n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// A mail as a correspondent's gateway sends it.
inline MailMessage composeMail(const QByteArray& body, const QString& replyTo = {},
                               const QList<std::pair<QString, QByteArray>>& attachments = {}) {
    MailMessage mail;
    mail.setFrom(QStringLiteral("labo@medical.morvella.example"));
    mail.addTo(QStringLiteral("dest@medical.morvella.example"));
    mail.setSubject(QStringLiteral("Resultats"));
    mail.setPlainTextBody(body, "us-ascii");
    for (const auto& [name, content] : attachments) mail.addAttachment(name, content);
    if (replyTo.isEmpty()) return mail;
    // As the sender wrote it, even when it is no valid address.
    return MailMessage::fromBytes("Reply-To: " + replyTo.toUtf8() + "\r\n" + mail.toBytes());
}

// The received form of a composed mail (what the POP3 client hands over).
inline MailMessage received(const MailMessage& mail) {
    return MailMessage::fromBytes(mail.toBytes());
}

}  // namespace reception_kit
