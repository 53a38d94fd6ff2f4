// The scripted mail servers of the tests, on one line server: it listens on a loopback address,
// reads each connection line by line (CR LF) and hands the lines to the behaviour on top:
// - ScriptedPeer plays a script per connection (the clients' own tests);
// - FakeSmtp accepts mails, or refuses a recipient, drops at DATA, never greets;
// - FakePop3Server keeps a mailbox that behaves like a real one.
// Also the event-loop helpers of these tests and a self-signed test certificate.
//
// Header-only: the tests include it by path.
#pragma once

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "MailMessage.h"

namespace MailPeers {

// Runs the event loop until done() holds or the time is up; returns done().
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Runs the event loop for a while (to see that nothing more happens).
inline void settle(int ms = 150) {
    waitUntil([] { return false; }, ms);
}

// A line server. Each accepted connection is a Link; the behaviour on top reads it with
// takeLine() whenever serve() is called (on connection, on bytes, once TLS is up).
class LinePeer : public QTcpServer {
public:
    struct Link {
        QPointer<QSslSocket> socket;
        QByteArray buffer;
        int index = 0;  // 0 for the first connection
    };

    LinePeer() = default;
    ~LinePeer() override {
        for (const auto& link : links_)
            if (link->socket) link->socket->abort();
    }

    quint16 port() const { return serverPort(); }
    QByteArray host() const { return serverAddress().toString().toLatin1(); }
    int connections() const { return static_cast<int>(links_.size()); }

protected:
    virtual void serve(Link& link) = 0;

    static bool takeLine(Link& link, QByteArray& line) {
        const qsizetype end = link.buffer.indexOf("\r\n");
        if (end < 0) return false;
        line = link.buffer.left(end);
        link.buffer.remove(0, end + 2);
        return true;
    }

    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        links_.push_back(std::make_unique<Link>());
        Link* link = links_.back().get();
        link->socket = socket;
        link->index = static_cast<int>(links_.size()) - 1;
        connect(socket, &QSslSocket::readyRead, this, [this, link] {
            if (!link->socket) return;
            link->buffer.append(link->socket->readAll());
            serve(*link);
        });
        connect(socket, &QSslSocket::encrypted, this, [this, link] { serve(*link); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        serve(*link);
    }

private:
    std::vector<std::unique_ptr<Link>> links_;
};

class PeerScript {
public:
    enum class Kind { Say, Expect, ExpectData, StartTls, HangUp };
    struct Step {
        Kind kind;
        QByteArray bytes;
    };

    // Sends the line with CR LF.
    PeerScript& say(const QByteArray& line) { return add(Kind::Say, line + "\r\n"); }
    // Sends bytes as they are.
    PeerScript& sayRaw(const QByteArray& bytes) { return add(Kind::Say, bytes); }
    // Waits for the client's next line, which must start with prefix.
    PeerScript& expect(const QByteArray& prefix) { return add(Kind::Expect, prefix); }
    // Reads lines up to the lone "." and keeps them, as sent, for dataBlocks().
    PeerScript& expectData() { return add(Kind::ExpectData, {}); }
    // Turns the connection into a TLS server with the peer's certificate.
    PeerScript& startTls() { return add(Kind::StartTls, {}); }
    PeerScript& hangUp() { return add(Kind::HangUp, {}); }
    // After the last step the peer stays connected and silent.

    const QList<Step>& steps() const { return steps_; }

private:
    PeerScript& add(Kind kind, const QByteArray& bytes) {
        steps_.append({kind, bytes});
        return *this;
    }
    QList<Step> steps_;
};

// Each connection it accepts plays the next script. Every line the client sends is recorded; a
// line that does not start as the script expects is noted as a mismatch.
class ScriptedPeer : public LinePeer {
public:
    ScriptedPeer() { listen(QHostAddress::LocalHost); }

    // The script of the next connection not yet given one.
    PeerScript& script() {
        scripts_.append(Progress());
        return scripts_.last().script;
    }
    void setCertificate(const QSslCertificate& certificate, const QSslKey& key) {
        certificate_ = certificate;
        key_ = key;
    }

    // Every line received, in order, over all connections.
    QList<QByteArray> lines() const { return lines_; }
    bool received(const QByteArray& prefix) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const QByteArray& line) { return line.startsWith(prefix); });
    }
    bool receivedAnywhere(const QByteArray& needle) const {
        const auto holds = [&](const QByteArray& text) { return text.contains(needle); };
        return std::any_of(lines_.begin(), lines_.end(), holds) ||
               std::any_of(dataBlocks_.begin(), dataBlocks_.end(), holds);
    }
    // DATA blocks as they came over the wire (still dot-stuffed), CR LF line ends.
    QList<QByteArray> dataBlocks() const { return dataBlocks_; }
    QStringList mismatches() const { return mismatches_; }
    // How many scripts have been played to their last step.
    int finishedScripts() const { return finished_; }

protected:
    void serve(Link& link) override {
        if (link.index >= scripts_.size()) return;  // no script: connected and silent
        Progress& progress = scripts_[link.index];
        const QList<PeerScript::Step>& steps = progress.script.steps();
        while (link.socket && progress.step < steps.size()) {
            if (!play(link, progress, steps[progress.step])) return;
            ++progress.step;
        }
        if (progress.step == steps.size() && !progress.done) {
            progress.done = true;
            ++finished_;
        }
    }

private:
    struct Progress {
        PeerScript script;
        qsizetype step = 0;
        QByteArray data;
        bool done = false;
    };

    // False when the step has to wait for more from the client.
    bool play(Link& link, Progress& progress, const PeerScript::Step& step) {
        QByteArray line;
        switch (step.kind) {
            case PeerScript::Kind::Say:
                link.socket->write(step.bytes);
                return true;
            case PeerScript::Kind::Expect:
                if (!link.socket->isEncrypted() &&
                    link.socket->mode() != QSslSocket::UnencryptedMode)
                    return false;  // handshake under way
                if (!takeLine(link, line)) return false;
                lines_.append(line);
                if (!line.startsWith(step.bytes))
                    mismatches_ << QStringLiteral("expected '%1', got '%2'")
                                       .arg(QString::fromLatin1(step.bytes),
                                            QString::fromLatin1(line));
                return true;
            case PeerScript::Kind::ExpectData:
                while (true) {
                    if (!takeLine(link, line)) return false;
                    if (line == ".") break;
                    progress.data.append(line + "\r\n");
                }
                dataBlocks_.append(std::exchange(progress.data, QByteArray()));
                return true;
            case PeerScript::Kind::StartTls:
                link.socket->setLocalCertificate(certificate_);
                link.socket->setPrivateKey(key_);
                link.buffer.clear();
                link.socket->startServerEncryption();
                ++progress.step;
                return false;  // goes on when encrypted
            case PeerScript::Kind::HangUp:
                link.socket->disconnectFromHost();
                return true;
        }
        return true;
    }

    QList<Progress> scripts_;
    QList<QByteArray> lines_;
    QList<QByteArray> dataBlocks_;
    QStringList mismatches_;
    QSslCertificate certificate_;
    QSslKey key_;
    int finished_ = 0;
};

// An SMTP peer on port 25 of a loopback address of its own: it accepts every mail, or refuses one
// recipient, or drops the connection when the mail's data begins, or never greets, or refuses
// every login, or hangs up after its greeting, or answers the mail's data with a refusal, or
// takes the mail's data and never answers it. Each
// mail it accepted is kept as the bytes of its DATA (dot-stuffing undone, CR LF line ends).
class FakeSmtp : public LinePeer {
public:
    enum class Mode {
        Accept,
        RefuseRecipient,
        DropAtData,
        Silent,
        RefuseLogin,          // offers AUTH and refuses it (the client must have an account)
        HangUpAfterGreeting,  // greets, then cuts the link at the client's first line
        RefuseMessage,        // answers the end of the data with messageReply
        SilentAfterData,      // takes the mail's data, then says nothing more
    };

    FakeSmtp() {
        // Another loopback address per peer: tests may run side by side.
        for (int attempt = 0; attempt < 50 && !isListening(); ++attempt) {
            const quint32 host = (127u << 24) |
                                 (QRandomGenerator::global()->bounded(1u, 250u) << 16) |
                                 (QRandomGenerator::global()->bounded(1u, 250u) << 8) | 9u;
            listen(QHostAddress(host), 25);
        }
    }

    void setMode(Mode mode) { mode_ = mode; }
    // The recipient refused in RefuseRecipient mode (its local part).
    void setRefused(const QByteArray& localPart) { refused_ = localPart; }
    // The answer to the mail's data in RefuseMessage mode, without CR LF.
    void setMessageReply(const QByteArray& reply) { messageReply_ = reply; }
    // A mail whose data is over limit bytes is refused for good ("552 5.3.4"), as Postfix does
    // past its message_size_limit; advertised, the limit is offered as SIZE in the EHLO answer.
    void setSizeLimit(qint64 limit, bool advertised) {
        sizeLimit_ = limit;
        sizeAdvertised_ = advertised;
    }
    // Mails refused for their size.
    int refusedForSize() const { return refusedForSize_; }
    // The MAIL FROM lines received.
    const QList<QByteArray>& mailFromLines() const { return mailFrom_; }

    const QList<QByteArray>& mails() const { return mails_; }
    QList<MailMessage> messages() const {
        QList<MailMessage> list;
        for (const QByteArray& m : mails_) list << MailMessage::fromBytes(m);
        return list;
    }
    QList<QByteArray> recipients() const { return recipients_; }
    int sessions() const { return connections(); }

protected:
    void serve(Link& link) override {
        Session& s = sessions_[link.index];
        if (!s.greeted) {
            s.greeted = true;
            if (mode_ != Mode::Silent) link.socket->write("220 fake ESMTP\r\n");
        }
        QByteArray line;
        while (link.socket && takeLine(link, line)) {
            if (s.inData ? dataLine(link, s, line) : command(link, s, line)) return;
        }
    }

private:
    struct Session {
        QByteArray data;
        bool inData = false;
        bool greeted = false;
    };

    // True when the session ended.
    bool dataLine(Link& link, Session& s, const QByteArray& line) {
        if (line == "." && mode_ == Mode::SilentAfterData) {
            s.inData = false;
            s.data.clear();
            return false;
        }
        if (line == "." && mode_ == Mode::RefuseMessage) {
            s.inData = false;
            s.data.clear();
            link.socket->write(messageReply_ + "\r\n");
            return false;
        }
        if (line == "." && sizeLimit_ > 0 && s.data.size() > sizeLimit_) {
            s.inData = false;
            s.data.clear();
            ++refusedForSize_;
            link.socket->write("552 5.3.4 Error: message file too big\r\n");
            return false;
        }
        if (line == ".") {
            s.inData = false;
            mails_ << std::exchange(s.data, QByteArray());
            link.socket->write("250 queued\r\n");
            return false;
        }
        s.data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
        return false;
    }

    bool command(Link& link, Session& s, const QByteArray& line) {
        const QByteArray verb = line.left(4).toUpper();
        if (mode_ == Mode::HangUpAfterGreeting) {
            link.socket->abort();
            return true;
        }
        if (verb == "EHLO" && mode_ == Mode::RefuseLogin) {
            link.socket->write("250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
        } else if (verb == "AUTH" && mode_ == Mode::RefuseLogin) {
            link.socket->write("535 5.7.8 authentication failed\r\n");
        } else if (verb == "EHLO" && sizeAdvertised_) {
            link.socket->write("250-fake\r\n250 SIZE " + QByteArray::number(sizeLimit_) + "\r\n");
        } else if (verb == "EHLO" || verb == "HELO") {
            link.socket->write("250 fake\r\n");
        } else if (verb == "MAIL") {
            mailFrom_ << line;
            link.socket->write("250 ok\r\n");
        } else if (verb == "RCPT") {
            const QByteArray to = line.mid(line.indexOf('<') + 1);
            recipients_ << to.left(to.indexOf('>'));
            const bool refuse = mode_ == Mode::RefuseRecipient && to.startsWith(refused_ + '@');
            link.socket->write(refuse ? "550 5.1.1 unknown user\r\n" : "250 ok\r\n");
        } else if (verb == "DATA") {
            if (mode_ == Mode::DropAtData) {
                link.socket->abort();
                return true;
            }
            s.inData = true;
            link.socket->write("354 go on\r\n");
        } else if (verb == "QUIT") {
            link.socket->write("221 bye\r\n");
            link.socket->disconnectFromHost();
            return true;
        } else {
            link.socket->write("250 ok\r\n");
        }
        return false;
    }

    Mode mode_ = Mode::Accept;
    QByteArray refused_ = "refused";
    QByteArray messageReply_ = "554 5.6.0 message refused";
    qint64 sizeLimit_ = 0;
    bool sizeAdvertised_ = false;
    int refusedForSize_ = 0;
    QList<QByteArray> mailFrom_;
    QMap<int, Session> sessions_;
    QList<QByteArray> mails_;
    QList<QByteArray> recipients_;
};

// A POP3 server on 127.0.0.1 with one mailbox. Deletions take effect only at QUIT; a connection
// that drops keeps every message. dropInRetr makes the next RETR of that number send half the
// message and hang up; dropAtQuit makes the next QUIT hang up without keeping the deletions;
// stallOn leaves a command unanswered.
// Each message's unique id (UIDL) is a digest of its bytes, or the id uidlOf gives for them (two
// messages may thus share one, against RFC 1939); withUidl false makes UIDL refused, and
// unlisted holds the messages its listing leaves out.
// uidlNoise and listNoise, when set, are sent as the first line of every UIDL or LIST listing.
class FakePop3Server : public LinePeer {
public:
    FakePop3Server() { listen(QHostAddress::LocalHost); }

    QList<QByteArray> mailbox;  // CR LF messages
    int dropInRetr = 0;
    bool dropAtQuit = false;
    bool withUidl = true;
    bool withList = true;
    QByteArray uidlNoise;
    QByteArray listNoise;
    QHash<QByteArray, QByteArray> uidlOf;  // message bytes -> the id listed for them
    QSet<QByteArray> unlisted;             // message bytes UIDL is silent on
    QList<int> refusedRetr;                // RETR of these numbers is answered -ERR
    QSet<QByteArray> undeletable;          // message bytes whose DELE is answered -ERR
    QByteArray stallOn;                    // the next command that starts so gets no answer at all
    QList<QByteArray> commands;
    // A store that writes into a message each time it is read (its state, its id): the new bytes
    // of the message, kept for every later read.
    std::function<QByteArray(const QByteArray&)> rewriteAtRead;
    // Runs as each command comes, before it is answered.
    std::function<void(const QByteArray&)> onCommand;

    static QByteArray uidOf(const QByteArray& message) {
        return QCryptographicHash::hash(message, QCryptographicHash::Sha1).toHex().left(20);
    }
    int retrievals(int number) const {
        return static_cast<int>(commands.count("RETR " + QByteArray::number(number)));
    }

protected:
    void serve(Link& link) override {
        QList<int>& deleted = deleted_[link.index];
        if (!greeted_.contains(link.index)) {
            greeted_.insert(link.index);
            link.socket->write("+OK ready\r\n");
        }
        QByteArray line;
        while (link.socket && link.socket->state() == QAbstractSocket::ConnectedState &&
               takeLine(link, line))
            answer(*link.socket, line.trimmed(), deleted);
    }

private:
    void answer(QSslSocket& socket, const QByteArray& line, QList<int>& deleted) {
        commands << line;
        if (onCommand) onCommand(line);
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
            QByteArray list = "+OK\r\n" + noise(uidlNoise);
            for (int n = 1; n <= mailbox.size(); ++n)
                if (!deleted.contains(n) && !unlisted.contains(mailbox[n - 1]))
                    list += QByteArray::number(n) + ' ' +
                            uidlOf.value(mailbox[n - 1], uidOf(mailbox[n - 1])) + "\r\n";
            socket.write(list + ".\r\n");
        } else if (verb == "LIST" && withList) {
            QByteArray list = "+OK\r\n" + noise(listNoise);
            for (int n = 1; n <= mailbox.size(); ++n)
                if (!deleted.contains(n))
                    list += QByteArray::number(n) + ' ' +
                            QByteArray::number(mailbox[n - 1].size()) + "\r\n";
            socket.write(list + ".\r\n");
        } else if (verb == "RETR" && refusedRetr.contains(number)) {
            socket.write("-ERR refused\r\n");
        } else if (verb == "RETR" && number >= 1 && number <= mailbox.size()) {
            retrieve(socket, number);
        } else if (verb == "DELE" && number >= 1 && number <= mailbox.size() &&
                   undeletable.contains(mailbox[number - 1])) {
            socket.write("-ERR kept\r\n");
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

    static QByteArray noise(const QByteArray& line) {
        return line.isEmpty() ? QByteArray() : line + "\r\n";
    }

    void retrieve(QSslSocket& socket, int number) {
        if (rewriteAtRead) {
            QByteArray& stored = mailbox[number - 1];
            const bool kept = undeletable.remove(stored);
            stored = rewriteAtRead(stored);
            if (kept) undeletable.insert(stored);
        }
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

    QMap<int, QList<int>> deleted_;  // asked for by each connection, kept only by its QUIT
    QSet<int> greeted_;
};

// Tells whether a client hands an event over from inside a call into it: the test makes every
// call into the client through call(), from its body and from its handlers, and each handler
// starts with seen(). A handler that runs while a call is under way counts as nested.
class NestingWatch {
public:
    void call(const std::function<void()>& work) {
        ++depth_;
        work();
        --depth_;
    }
    void seen() {
        ++events_;
        if (depth_ > 0) ++nested_;
    }
    int nested() const { return nested_; }
    int events() const { return events_; }

private:
    int depth_ = 0;
    int nested_ = 0;
    int events_ = 0;
};

// A self-signed server certificate for 127.0.0.1 and localhost, made with the openssl tool.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    bool isNull() const { return certificate.isNull() || key.isNull(); }
};

inline TestCertificate makeTestCertificate(const QString& commonName) {
    QTemporaryDir dir;
    if (!dir.isValid()) return TestCertificate();
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                   "-out", cert, "-subj", "/CN=" + commonName, "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) return TestCertificate();
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return TestCertificate();
    TestCertificate made;
    made.certificate = QSslCertificate(&certFile, QSsl::Pem);
    made.key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    return made;
}

}  // namespace MailPeers
