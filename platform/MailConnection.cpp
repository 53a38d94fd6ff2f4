#include "MailConnection.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include "Clock.h"

namespace {
// How long a closing socket may take to flush its farewell before it is dropped.
constexpr int kFarewellGraceMs = 10000;

int codeFor(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::RemoteHostClosedError:
            return MailError::ConnectionClosed;
        case QAbstractSocket::NetworkError:
            return MailError::ConnectionLost;
        case QAbstractSocket::HostNotFoundError:
            return MailError::HostNotFound;
        case QAbstractSocket::ConnectionRefusedError:
            return MailError::ConnectionRefused;
        case QAbstractSocket::SocketTimeoutError:
            return MailError::TimedOut;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return MailError::TlsFailed;
        default:
            return MailError::SocketFailure;
    }
}

QString subjectOf(const QSslCertificate& certificate) {
    if (certificate.isNull()) return QStringLiteral("(no certificate)");
    const QString subject = certificate.subjectDisplayName();
    return subject.isEmpty() ? certificate.toText().section(QLatin1Char('\n'), 0, 0) : subject;
}
}  // namespace

QString mailLogText(const QByteArray& text) {
    QByteArray cleaned = text;
    for (char& c : cleaned) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return QString::fromUtf8(cleaned).trimmed();
}

MailConnection::MailConnection(QObject* parent) : QObject(parent) {
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        fail(MailError::TimedOut,
             QStringLiteral("no reply from %1 for %2 s").arg(host_).arg(idleTimeoutMs_ / 1000.0));
    });
}

MailConnection::~MailConnection() {
    abort();
}

void MailConnection::open(const QString& host, quint16 port) {
    abort();
    host_ = host;
    dropBuffer();
    errorText_.clear();
    tlsErrorText_.clear();
    auto* socket = new QSslSocket(this);
    socket_ = socket;
    socket->setPeerVerifyName(host);
    socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    connect(socket, &QSslSocket::connected, this, [this] {
        noteProgress();
        emit connected();
    });
    connect(socket, &QSslSocket::readyRead, this, &MailConnection::onReadyRead);
    connect(socket, &QSslSocket::bytesWritten, this, &MailConnection::noteProgress);
    connect(socket, &QSslSocket::encrypted, this, [this] {
        noteProgress();
        emit encrypted();
    });
    connect(socket, &QSslSocket::sslErrors, this, &MailConnection::onSslErrors);
    connect(socket, &QSslSocket::errorOccurred, this, &MailConnection::onSocketError);
    connect(socket, &QSslSocket::disconnected, this, &MailConnection::onDisconnected);
    noteProgress();
    socket->connectToHost(host, port);
}

bool MailConnection::isEncrypted() const {
    return socket_ && socket_->isEncrypted();
}

QHostAddress MailConnection::localAddress() const {
    return socket_ ? socket_->localAddress() : QHostAddress();
}

void MailConnection::send(const QByteArray& bytes) {
    if (!socket_) return;
    socket_->write(bytes);
    // The wait for the answer starts now, however long the caller took before asking.
    noteProgress();
}

MailConnection::Take MailConnection::takeLine(QByteArray& line) {
    if (skipping_) return skipToLineEnd() ? Take::Skipped : Take::None;
    const qsizetype end = buffer_.indexOf('\n', readPos_);
    const qsizetype length = (end < 0 ? buffer_.size() : end) - readPos_;
    if (length > maxLineLength_) {
        if (!skipsLongLines_) {
            dropBuffer();
            return Take::TooLong;
        }
        skipping_ = true;
        skippedLength_ = 0;
        return skipToLineEnd() ? Take::Skipped : Take::None;
    }
    if (end < 0) {
        buffer_.remove(0, readPos_);
        readPos_ = 0;
        return Take::None;
    }
    const qsizetype cut = (length > 0 && buffer_.at(end - 1) == '\r') ? length - 1 : length;
    line = buffer_.mid(readPos_, cut);
    readPos_ = end + 1;
    if (readPos_ == buffer_.size()) {
        buffer_.clear();
        readPos_ = 0;
    }
    return Take::Line;
}

bool MailConnection::skipToLineEnd() {
    const qsizetype end = buffer_.indexOf('\n', readPos_);
    const qsizetype stop = end < 0 ? buffer_.size() : end;
    if (stop > readPos_) lastSkipped_ = buffer_.at(stop - 1);
    skippedLength_ += stop - readPos_;
    if (end < 0) {
        buffer_.clear();
        readPos_ = 0;
        return false;
    }
    readPos_ = end + 1;
    skipping_ = false;
    if (lastSkipped_ == '\r') --skippedLength_;
    return true;
}

void MailConnection::dropBuffer() {
    buffer_.clear();
    readPos_ = 0;
    skipping_ = false;
}

void MailConnection::startTls() {
    if (!socket_) return;
    // Nothing the server sent before the handshake may be read as if it came through TLS.
    dropBuffer();
    if (!QSslSocket::supportsSsl()) {
        QMetaObject::invokeMethod(
            this,
            [this, socket = socket_] {
                if (socket_ == socket)
                    fail(MailError::TlsFailed,
                         QStringLiteral("TLS is not available on this system"));
            },
            Qt::QueuedConnection);
        return;
    }
    socket_->startClientEncryption();
}

void MailConnection::close(const QByteArray& farewell) {
    retire(true, farewell);
}

void MailConnection::abort() {
    retire(false, {});
}

void MailConnection::retire(bool graceful, const QByteArray& farewell) {
    watchdog_.stop();
    QSslSocket* socket = socket_.data();
    socket_.clear();
    if (!socket) return;
    socket->disconnect(this);
    if (!graceful || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!farewell.isEmpty()) socket->write(farewell);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kFarewellGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

void MailConnection::setIdleTimeoutMs(int ms) {
    idleTimeoutMs_ = ms;
    watchdog_.setInterval(ms);
    if (watchdog_.isActive()) watchdog_.start();
}

void MailConnection::setWatching(bool on) {
    watching_ = on;
    if (on && socket_) {
        watchdog_.start(idleTimeoutMs_);
    } else {
        watchdog_.stop();
    }
}

void MailConnection::noteProgress() {
    lastProgressMs_ = Clock::current().monotonicMs();
    if (watching_ && socket_) watchdog_.start(idleTimeoutMs_);
}

void MailConnection::onReadyRead() {
    if (!socket_) return;
    buffer_.append(socket_->readAll());
    noteProgress();
    emit linesReady();
}

void MailConnection::onSslErrors() {
    if (!socket_) return;
    QStringList reasons;
    QSslCertificate certificate = socket_->peerCertificate();
    for (const QSslError& error : socket_->sslHandshakeErrors()) {
        reasons << error.errorString();
        if (certificate.isNull()) certificate = error.certificate();
    }
    tlsErrorText_ = QStringLiteral("certificate of %1 refused: %2; subject: %3")
                        .arg(host_, reasons.join(QStringLiteral("; ")), subjectOf(certificate));
}

void MailConnection::onSocketError() {
    if (!socket_) return;
    const QAbstractSocket::SocketError error = socket_->error();
    if (error == QAbstractSocket::RemoteHostClosedError && socket_->bytesAvailable() > 0) {
        // The last words of the server come before the news of its leaving.
        const QPointer<QSslSocket> socket = socket_;
        onReadyRead();
        if (socket_ != socket) return;
    }
    const int code = codeFor(error);
    QString text = socket_->errorString();
    if (code == MailError::TlsFailed && !tlsErrorText_.isEmpty()) text = tlsErrorText_;
    fail(code, text);
}

void MailConnection::onDisconnected() {
    if (!socket_) return;
    fail(MailError::ConnectionClosed, QStringLiteral("connection closed by %1").arg(host_));
}

void MailConnection::fail(int code, const QString& text) {
    if (!socket_) return;
    errorText_ = text;
    abort();
    emit failed(code);
}
