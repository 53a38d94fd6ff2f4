// A TCP proxy on loopback that cuts or stalls a connection at a chosen point, for the tests
// that lose their POP3 session.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <utility>

// A TCP proxy on loopback in front of a POP3 server. Armed, it cuts (closes both sides) or
// stalls (forwards nothing more, closes nothing) the next connection once the given number of
// bytes has passed in the given direction, or once the server has sent a given text.
class FaultyLink : public QTcpServer {
public:
    enum class Fault { None, Cut, Stall };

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
    bool fired() const { return fired_; }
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
        auto passed = std::make_shared<qint64>(0);
        auto stopped = std::make_shared<bool>(false);
        auto seen = std::make_shared<QByteArray>();
        auto afterBytes = std::make_shared<qint64>(marker.isEmpty() ? afterBytes_ : -1);
        const auto forward = [=, this](QTcpSocket* from, QTcpSocket* to, bool fromServer) {
            if (*stopped) return;
            QByteArray bytes = from->readAll();
            if (!marker.isEmpty() && fromServer && *afterBytes < 0) {
                *seen += bytes;
                if (const qsizetype at = seen->indexOf(marker); at >= 0)
                    *afterBytes = at + marker.size();
            }
            if (fault != Fault::None && fromServer == fromServer_ && *afterBytes >= 0 &&
                *passed + bytes.size() >= *afterBytes) {
                to->write(bytes.left(*afterBytes - *passed));
                to->flush();
                *stopped = true;
                fired_ = true;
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
            to->write(bytes);
        };
        connect(client, &QTcpSocket::readyRead, this, [=] { forward(client, server, false); });
        connect(server, &QTcpSocket::readyRead, this, [=] { forward(server, client, true); });
        connect(client, &QTcpSocket::disconnected, server, [=] {
            if (!*stopped) server->disconnectFromHost();
        });
        connect(server, &QTcpSocket::disconnected, client, [=] {
            if (!*stopped) client->disconnectFromHost();
        });
    }

private:
    QString upstreamHost_;
    quint16 upstreamPort_;
    Fault fault_ = Fault::None;
    qint64 afterBytes_ = 0;
    bool fromServer_ = true;
    QByteArray marker_;
    bool fired_ = false;
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> stalled_;
};
