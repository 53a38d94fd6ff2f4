// A TCP proxy on loopback that cuts, stalls, pauses or slows down a connection, for the tests
// that lose their POP3 session or wait on a slow link.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

// What one connection hands on from the server to the client: at once, or no faster than a
// rate, and nothing at all while it is held.
class LinkOutflow : public QObject {
public:
    static constexpr int kTickMs = 50;

    LinkOutflow(QTcpSocket* to, qint64 bytesPerSecond)
        : QObject(to), to_(to), bytesPerTick_(bytesPerSecond * kTickMs / 1000) {
        timer_.setInterval(kTickMs);
        connect(&timer_, &QTimer::timeout, this, [this] { pass(bytesPerTick_); });
    }

    void push(const QByteArray& bytes) {
        backlog_ += bytes;
        if (held_) return;
        if (bytesPerTick_ <= 0) return pass(backlog_.size());
        if (!timer_.isActive()) timer_.start();
    }
    // Holds what comes for ms, then hands it on.
    void hold(int ms) {
        held_ = true;
        QTimer::singleShot(ms, this, [this] {
            held_ = false;
            push({});
        });
    }
    // Closes the client's side once everything has been handed on.
    void closeWhenDone() {
        closing_ = true;
        push({});
    }

private:
    void pass(qint64 bytes) {
        if (held_) return;
        const qint64 n = std::min<qint64>(bytes, backlog_.size());
        if (n > 0 && to_) to_->write(backlog_.left(n));
        backlog_.remove(0, n);
        if (!backlog_.isEmpty()) return;
        timer_.stop();
        if (closing_ && to_) to_->disconnectFromHost();
    }

    QPointer<QTcpSocket> to_;
    qint64 bytesPerTick_;
    QByteArray backlog_;
    QTimer timer_;
    bool held_ = false;
    bool closing_ = false;
};

// A TCP proxy on loopback in front of a POP3 server. Armed, it cuts (closes both sides), stalls
// (forwards nothing more, closes nothing) or pauses (forwards nothing for a while, then goes on)
// the next connection once the given number of bytes has passed in the given direction, or once
// the server has sent a given text, or cuts it before a text the client sends reaches the server.
// Throttled, it hands the server's bytes on no faster than a rate. It can rename a command of the
// client (so that the server refuses it). It keeps every line the client sent.
class FaultyLink : public QTcpServer {
public:
    enum class Fault { None, Cut, Stall, Pause };

    FaultyLink(QString upstreamHost, quint16 upstreamPort)
        : upstreamHost_(std::move(upstreamHost)), upstreamPort_(upstreamPort) {
        listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return serverPort(); }

    void arm(Fault fault, qint64 afterBytes, bool fromServer) {
        fault_ = fault;
        afterBytes_ = afterBytes;
        fromServer_ = fromServer;
        marker_.clear();
        fired_ = false;
    }
    // Cuts the next connection right after the server has sent marker (a text in the middle of
    // a message cuts its retrieval).
    void armCutAfter(QByteArray marker) {
        arm(Fault::Cut, 0, true);
        marker_ = std::move(marker);
    }
    // Pauses what the server sends on the next connection for pauseMs once marker has come.
    void armPauseAfter(QByteArray marker, int pauseMs) {
        armCutAfter(std::move(marker));
        fault_ = Fault::Pause;
        pauseMs_ = pauseMs;
    }
    // Cuts the next connection when the client sends marker, which never reaches the server
    // ("QUIT": the deletions of the session are lost).
    void armCutAtClient(QByteArray marker) {
        arm(Fault::None, 0, true);
        clientMarker_ = std::move(marker);
    }
    // On the connections that follow, the client's command line "from" reaches the server as
    // "to" (empty from: none).
    void renameClientCommand(QByteArray from, QByteArray to) {
        renamed_ = {std::move(from), std::move(to)};
    }
    // The connections that follow get the server's bytes no faster than this (0: at once).
    void throttle(qint64 bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }
    bool fired() const { return fired_; }
    // The lines the client sent, over every connection, in order.
    QList<QByteArray> clientLines() const {
        QList<QByteArray> lines = fromClient_.split('\n');
        lines.removeAll(QByteArray());
        for (QByteArray& line : lines) line = line.trimmed();
        return lines;
    }
    // Closes the connections a stall left open.
    void release() {
        for (const auto& pair : stalled_) {
            if (pair.first) pair.first->abort();
            if (pair.second) pair.second->abort();
        }
        stalled_.clear();
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto* server = new QTcpSocket(this);
        server->connectToHost(upstreamHost_, upstreamPort_);
        const Fault fault = std::exchange(fault_, Fault::None);
        const QByteArray marker = std::exchange(marker_, {});
        const QByteArray clientMarker = std::exchange(clientMarker_, {});
        auto passed = std::make_shared<qint64>(0);
        auto stopped = std::make_shared<bool>(false);
        auto seen = std::make_shared<QByteArray>();
        auto paused = std::make_shared<bool>(false);
        auto afterBytes = std::make_shared<qint64>(marker.isEmpty() ? afterBytes_ : -1);
        auto* outflow = new LinkOutflow(client, bytesPerSecond_);
        const int pauseMs = pauseMs_;
        const auto write = [=](QTcpSocket* to, const QByteArray& bytes) {
            if (to == client) return outflow->push(bytes);
            to->write(bytes);
        };
        const auto forward = [=, this](QTcpSocket* from, QTcpSocket* to, bool fromServer) {
            if (*stopped) return;
            QByteArray bytes = from->readAll();
            if (!fromServer) fromClient_ += bytes;
            if (!fromServer && !clientMarker.isEmpty() && bytes.contains(clientMarker)) {
                fired_ = true;
                *stopped = true;
                client->abort();
                server->abort();
                return;
            }
            if (!fromServer && !renamed_.first.isEmpty())
                bytes.replace(renamed_.first + "\r\n", renamed_.second + "\r\n");
            if (*paused) return write(to, bytes);
            if (!marker.isEmpty() && fromServer && *afterBytes < 0) {
                *seen += bytes;
                if (const qsizetype at = seen->indexOf(marker); at >= 0)
                    *afterBytes = at + marker.size();
            }
            if (fault != Fault::None && fromServer == fromServer_ && *afterBytes >= 0 &&
                *passed + bytes.size() >= *afterBytes) {
                fired_ = true;
                if (fault == Fault::Pause) {
                    const qint64 before = *afterBytes - *passed;
                    write(to, bytes.left(before));
                    if (to == client) outflow->hold(pauseMs);
                    write(to, bytes.mid(before));
                    *paused = true;
                    return;
                }
                write(to, bytes.left(*afterBytes - *passed));
                to->flush();
                *stopped = true;
                if (fault == Fault::Cut) {
                    client->abort();
                    server->abort();
                } else {
                    stalled_.append(
                        std::make_pair(QPointer<QTcpSocket>(client), QPointer<QTcpSocket>(server)));
                }
                return;
            }
            if (fromServer == fromServer_) *passed += bytes.size();
            write(to, bytes);
        };
        connect(client, &QTcpSocket::readyRead, this, [=] { forward(client, server, false); });
        connect(server, &QTcpSocket::readyRead, this, [=] { forward(server, client, true); });
        connect(client, &QTcpSocket::disconnected, server, [=] {
            if (!*stopped) server->disconnectFromHost();
        });
        connect(server, &QTcpSocket::disconnected, client, [=] {
            if (!*stopped) outflow->closeWhenDone();
        });
    }

private:
    QString upstreamHost_;
    quint16 upstreamPort_;
    Fault fault_ = Fault::None;
    qint64 afterBytes_ = 0;
    bool fromServer_ = true;
    QByteArray marker_;
    QByteArray clientMarker_;
    std::pair<QByteArray, QByteArray> renamed_;
    int pauseMs_ = 0;
    qint64 bytesPerSecond_ = 0;
    QByteArray fromClient_;
    bool fired_ = false;
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> stalled_;
};
