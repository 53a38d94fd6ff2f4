// One line-based connection to a mail server, plain or upgraded to TLS in place. It hides the
// socket's life: every session gets a fresh socket, and a socket that is being closed or dropped
// can no longer reach its owner, so a new session never hears the end of an old one.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QSslSocket;

// Error codes reported by the mail clients. The socket failures keep the numbering the transfer
// controller knows: 101 and 102 are a connection closed by the peer or lost.
namespace MailError {
inline constexpr int NegativeReply = 1;       // the server answered a command with a refusal
inline constexpr int SocketFailure = 100;     // any other failure of the socket
inline constexpr int ConnectionClosed = 101;  // the server closed the connection
inline constexpr int ConnectionLost = 102;    // the network dropped the connection
inline constexpr int HostNotFound = 103;
inline constexpr int ConnectionRefused = 104;
inline constexpr int TimedOut = 105;      // no progress for too long
inline constexpr int InvalidState = 106;  // asked for something the session cannot do now
inline constexpr int InvalidPort = 107;
inline constexpr int TlsFailed = 108;        // handshake or certificate verification failed
inline constexpr int ProtocolError = 109;    // malformed or oversized reply
inline constexpr int ApopUnavailable = 110;  // APOP asked for, greeting without a time stamp
// The peer closed the connection or the network lost it: an end, not a fault.
inline bool isConnectionEnd(int code) {
    return code == ConnectionClosed || code == ConnectionLost;
}
}  // namespace MailError

// Server text as a single line fit for the log: control characters (TAB, CR, LF...) become
// blanks, so that a server cannot add fields or lines to the log.
QString mailLogText(const QByteArray& text);

class MailConnection : public QObject {
    Q_OBJECT
public:
    enum class Take { Line, None, TooLong, Skipped };

    // How long a session may go without a byte moving before it is given up, unless set.
    static constexpr int kDefaultIdleTimeoutMs = 60000;

    explicit MailConnection(QObject* parent = nullptr);
    ~MailConnection() override;

    // Starts a new session; an earlier one is dropped without a word.
    void open(const QString& host, quint16 port);
    bool isOpen() const { return !socket_.isNull(); }
    bool isEncrypted() const;

    void send(const QByteArray& bytes);
    void sendLine(const QByteArray& line) { send(line + "\r\n"); }

    // Takes the next complete line, without its line end. TooLong: a line passed the bound; the
    // buffered bytes are dropped and the session cannot be trusted any more. Skipped, while
    // long lines are skipped: a line that passed the bound was read to its end and dropped
    // (skippedLength() bytes before its line end); the lines after it are taken as usual.
    Take takeLine(QByteArray& line);
    void setMaxLineLength(qsizetype bytes) { maxLineLength_ = bytes; }
    qsizetype maxLineLength() const { return maxLineLength_; }
    void setSkipsLongLines(bool on) { skipsLongLines_ = on; }
    qint64 skippedLength() const { return skippedLength_; }

    // Upgrades the session to TLS, verifying the server against the system's trusted certificates
    // and the host name given to open(). encrypted() or failed(TlsFailed) follows.
    void startTls();

    // Ends the session: the farewell (if any) is written, then the socket closes once it is
    // flushed. From here on the session emits nothing.
    void close(const QByteArray& farewell = {});
    // Ends the session at once, emitting nothing.
    void abort();

    // The watchdog reports failed(TimedOut) when, while it is on, no byte moves for the interval.
    void setIdleTimeoutMs(int ms);
    int idleTimeoutMs() const { return idleTimeoutMs_; }
    void setWatching(bool on);

    // Monotonic time (Clock) of the last byte that moved, or of the last open().
    qint64 lastProgressMs() const { return lastProgressMs_; }
    // Why the last failure happened, for the log; never holds anything that was sent.
    QString errorText() const { return errorText_; }
    QString host() const { return host_; }
    QHostAddress localAddress() const;

signals:
    void connected();
    void linesReady();
    void encrypted();
    // The session is over (the socket is already detached): code is one of MailError.
    void failed(int code);

private:
    void retire(bool graceful, const QByteArray& farewell);
    void onReadyRead();
    void onSocketError();
    void onSslErrors();
    void onDisconnected();
    void noteProgress();
    void fail(int code, const QString& text);
    void dropBuffer();
    // Drops the bytes of the long line being skipped up to its end; true once the end has come.
    bool skipToLineEnd();

    QPointer<QSslSocket> socket_;
    QTimer watchdog_;
    QByteArray buffer_;
    qsizetype readPos_ = 0;  // start of the first line not taken yet
    QString host_;
    QString errorText_;
    QString tlsErrorText_;
    qsizetype maxLineLength_ = 4096;
    bool skipsLongLines_ = false;
    bool skipping_ = false;  // inside a long line whose end has not come yet
    qint64 skippedLength_ = 0;
    char lastSkipped_ = 0;
    qint64 lastProgressMs_ = 0;
    int idleTimeoutMs_ = kDefaultIdleTimeoutMs;
    bool watching_ = false;
};
