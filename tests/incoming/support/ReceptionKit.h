// A receiving gateway for tests: an application object in a temporary home with the library's
// real plug-ins bound, key files of this year for "labo" (the sender) and "Master", reception,
// emission and key folders; helpers that compose encrypted mails as a sending gateway does; and
// a small scripted POP3 server whose mailbox behaves like a real one (deletions kept only by
// QUIT) and that can drop the connection in the middle of a RETR.
//
// Header-only: the incoming and integration tests include it by path.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "Clock.h"
#include "GatewayHome.h"
#include "MailMessage.h"
#include "app/App.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"

namespace reception_kit {

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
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
    explicit Gateway(std::size_t keyBytes = 400000)
        : GatewayHome(QStringLiteral(MORV_BINARY_DIR "/bin"), keyBytes) {
        EXPECT_TRUE(bindingProblems().isEmpty()) << bindingProblems().join(' ').toStdString();
    }

    // Windows-1252 text with LF encrypted by "labo" for "dest", as the sending side does it.
    QByteArray encrypt(const QByteArray& text, const QByteArray& params = {}) {
        MorvellaPrivateClass library;
        QByteArray armoured;
        QByteArray id;
        EXPECT_EQ(
            library.RBCrypterMem4(text, armoured, "labo", app().fKeyFolderPath, "dest", params, id),
            0);
        return armoured;
    }
    // A file packed into an encrypted container; its bytes.
    QByteArray pack(const QString& name, const QByteArray& content) {
        const QString source = path("tmp/" + name);
        const QString container = source + ".mvz";
        writeFile(source, content);
        MorvellaClass library;
        EXPECT_EQ(
            library.RBCrypterPieceJointe2(QFile::encodeName(source), QFile::encodeName(container),
                                          "labo", app().fKeyFolderPath, "dest", 0),
            0);
        const QByteArray bytes = readFile(container);
        QFile::remove(source);
        QFile::remove(container);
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

// A POP3 server on 127.0.0.1 with one mailbox. Deletions take effect only at QUIT; a connection
// that drops keeps every message. dropInRetr makes the next RETR of that number send half the
// message and hang up; dropAtQuit makes the next QUIT hang up without keeping the deletions;
// stallOn leaves a command unanswered.
// Each message's unique id (UIDL) is a digest of its bytes; withUidl false makes UIDL refused.
class FakePop3Server : public QTcpServer {
public:
    FakePop3Server() { listen(QHostAddress::LocalHost); }

    QList<QByteArray> mailbox;  // CR LF messages
    int dropInRetr = 0;
    bool dropAtQuit = false;
    bool withUidl = true;
    QList<int> refusedRetr;  // RETR of these numbers is answered -ERR
    QByteArray stallOn;      // the next command that starts so gets no answer at all
    QList<QByteArray> commands;

    quint16 port() const { return serverPort(); }
    static QByteArray uidOf(const QByteArray& message) {
        return QCryptographicHash::hash(message, QCryptographicHash::Sha1).toHex().left(20);
    }
    int retrievals(int number) const {
        return static_cast<int>(commands.count("RETR " + QByteArray::number(number)));
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto deleted = std::make_shared<QList<int>>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, deleted] {
            while (socket->canReadLine()) answer(*socket, socket->readLine().trimmed(), *deleted);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write("+OK ready\r\n");
    }

private:
    void answer(QTcpSocket& socket, const QByteArray& line, QList<int>& deleted) {
        commands << line;
        if (!stallOn.isEmpty() && line.startsWith(stallOn)) {
            stallOn.clear();
            return;
        }
        const QByteArray verb = line.split(' ').first().toUpper();
        const int number = line.mid(5).toInt();
        if (verb == "CAPA") {
            socket.write("+OK\r\nUSER\r\n.\r\n");
        } else if (verb == "STAT") {
            socket.write("+OK " + QByteArray::number(mailbox.size()) + " 0\r\n");
        } else if (verb == "UIDL" && withUidl) {
            QByteArray list = "+OK\r\n";
            for (int n = 1; n <= mailbox.size(); ++n)
                if (!deleted.contains(n))
                    list += QByteArray::number(n) + ' ' + uidOf(mailbox[n - 1]) + "\r\n";
            socket.write(list + ".\r\n");
        } else if (verb == "RETR" && refusedRetr.contains(number)) {
            socket.write("-ERR refused\r\n");
        } else if (verb == "RETR" && number >= 1 && number <= mailbox.size()) {
            retrieve(socket, number);
        } else if (verb == "DELE" && number >= 1 && number <= mailbox.size()) {
            deleted << number;
            socket.write("+OK\r\n");
        } else if (verb == "QUIT" && dropAtQuit) {
            dropAtQuit = false;
            socket.abort();
        } else if (verb == "QUIT") {
            std::sort(deleted.begin(), deleted.end(), std::greater<>());
            for (int n : deleted) mailbox.removeAt(n - 1);
            deleted.clear();
            socket.write("+OK bye\r\n");
            socket.disconnectFromHost();
        } else if (verb == "USER" || verb == "PASS") {
            socket.write("+OK\r\n");
        } else {
            socket.write("-ERR unknown\r\n");
        }
    }

    void retrieve(QTcpSocket& socket, int number) {
        QByteArray data = mailbox[number - 1];
        if (dropInRetr == number) {
            dropInRetr = 0;
            socket.write("+OK\r\n" + data.left(data.size() / 2));
            socket.flush();
            socket.abort();
            return;
        }
        data.replace("\r\n.", "\r\n..");
        if (data.startsWith('.')) data.prepend('.');
        if (!data.endsWith("\r\n")) data += "\r\n";
        socket.write("+OK\r\n" + data + ".\r\n");
    }
};

}  // namespace reception_kit
