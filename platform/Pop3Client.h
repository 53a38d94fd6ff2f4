// POP3 client (RFC 1939), driven by the event loop (no threads).
//
// connectToServer() opens the session: CAPA, STLS when offered (the certificate verified against
// the system's trusted certificates and the host name), then APOP or USER/PASS. Commands given
// with stat(), retrieve(), deleteMessage() and quit() are queued (also before the login ends) and
// each is sent once the previous reply has come; quit() goes after the commands already queued.
// Events:
// - ConnectionEstablished() when the connection opens, before the greeting is read;
// - LoginSuccessful(), MessageCount(n), MessageReceived(n, mail) (byte-stuffing undone, parsed by
//   MailMessage::fromBytes), MessageDeleted(n);
// - UniqueIdList(ids) with the unique id of every message by number (UIDL); a server that
//   refuses UIDL gives UniqueIdsRefused(text) instead, which is no error: the session goes on;
// - MessageSizes(sizes) with the size in bytes of every message by number (LIST); a server that
//   refuses LIST gives an empty list, which is no error either;
// - UniqueIdsUnreadable(why), MessageSizesUnreadable(why) in place of the list when a line of the
//   listing cannot be read (or names a message twice, or gives a unique id that another message
//   has): the listing is read to its end and the session goes on, as after a refusal;
// - MessageTooLarge(n, bytes) in place of MessageReceived for a message over setMaxMessageBytes():
//   it is read to its end (bytes: its size, as LIST would give it) keeping no more than the bound,
//   stays on the server, and the session goes on;
// - MessageLineTooLong(n, bytes) in place of MessageReceived for a message with a line over the
//   line bound (1 MiB): the same, and the long line is dropped as it comes;
// - Disconnected() when the connection closes or is lost (codes 101 and 102), including the end
//   that follows quit();
// - ServerError(code, text, n):
//   - a negative reply: code MailError::NegativeReply, text the server's line, n the message
//     number of the command (0 for the others); the session stays open, commands still queued
//     are dropped, quit() ends it;
//   - APOP asked for while the greeting has no time stamp (MailError::ApopUnavailable): the login
//     fails without the password being sent; the session stays open for quit();
//   - a malformed or oversized reply (MailError::ProtocolError, with what was wrong): the session
//     is closed with QUIT, silently;
//   - any other socket failure: its code, empty text and 0, except that a session without
//     progress for timeoutMs() (MailConnection::kDefaultIdleTimeoutMs unless set;
//     MailError::TimedOut) and a refused certificate (MailError::TlsFailed) tell why in the
//     text, certificate subject included.
// Texts are single lines (control characters made blanks) and never hold the password.
// Every event comes from the event loop (MailEvents): never from inside a call into the client,
// so a handler may call it back; the next queued command goes out once the handlers have returned.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "MailConnection.h"
#include "MailMessage.h"
#include "MailReply.h"
#include "MailSession.h"

class Pop3Client : public QObject, private MailDialogue {
    Q_OBJECT
public:
    explicit Pop3Client(QObject* parent = nullptr);
    ~Pop3Client() override;

    void setHost(const QString& host) { host_ = host; }
    QString host() const { return host_; }
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    void setUsername(const QString& name) { username_ = name; }
    QString username() const { return username_; }
    void setPassword(const QString& password) { password_ = password; }
    void setApop(bool on) { apop_ = on; }
    bool apop() const { return apop_; }

    // Opens a new session; a session still open or closing is left behind silently.
    void connectToServer();
    // Leaves the session at once: QUIT is written when logged in (the server keeps the deletions
    // asked for so far), and nothing more of the session is sent, read or reported.
    void leave();
    // Drops the commands not sent yet (a reply already under way is still read to its end).
    void purge();
    void stat();
    void retrieve(int number);
    void deleteMessage(int number);
    // Asks the unique id of every message (UIDL).
    void uniqueIds();
    // Asks the size of every message (LIST).
    void messageSizes();
    // Closes the session; without a session it does nothing.
    void quit();

    // A session without progress for this long ends as ServerError(MailError::TimedOut, why, 0).
    void setTimeoutMs(int ms) { session_.setTimeoutMs(ms); }
    int timeoutMs() const { return session_.timeoutMs(); }
    // Largest message RETR accepts; a larger one is MessageTooLarge and stays on the server.
    void setMaxMessageBytes(qsizetype bytes) { maxMessageBytes_ = bytes; }
    qsizetype maxMessageBytes() const { return maxMessageBytes_; }
    qint64 lastProgressMs() const;
    // The code of the last failure and its reason for the log (TLS: reason and certificate
    // subject).
    int lastErrorCode() const { return session_.lastErrorCode(); }
    // Logged in and not closing: commands can still be given after a refusal.
    bool isOpen() const { return stage_ == Stage::Open; }
    QString lastErrorString() const { return session_.lastErrorString(); }

signals:
    void ConnectionEstablished();
    void LoginSuccessful();
    void MessageCount(int count);
    void MessageReceived(int number, const MailMessage& mail);
    void MessageTooLarge(int number, qint64 bytes);
    void MessageLineTooLong(int number, qint64 bytes);
    void MessageDeleted(int number);
    void UniqueIdList(const QMap<int, QByteArray>& ids);
    void UniqueIdsRefused(const QString& text);
    void MessageSizes(const QMap<int, qint64>& sizes);
    void UniqueIdsUnreadable(const QString& why);
    void MessageSizesUnreadable(const QString& why);
    void Disconnected();
    void ServerError(int code, const QString& text, int number);

private:
    enum class Stage {
        Idle,        // no session
        Connecting,  // socket opening
        Greeting,    // waiting for the greeting
        Setup,       // CAPA, STLS and the login under way
        Handshake,   // TLS handshake under way
        Open,        // logged in (or login refused): queued commands go out one by one
        Closing,     // QUIT sent
    };
    enum class Command { None, Capa, Stls, Apop, User, Pass, Stat, Retr, Dele, Uidl, List, Quit };
    struct Pending {
        Command command = Command::None;
        int number = 0;
    };

    void connectionOpened() override;
    void connectionEncrypted() override;
    bool takesLines() const override;
    void lineReceived(const QByteArray& line) override;
    void lineTooLong() override;
    void lineSkipped(qint64 length) override;
    void connectionFailed(int code) override;
    void handleGreeting(const QByteArray& line);
    void handleStatus(const MailReply& reply);
    void handleDataLine(const QByteArray& line);
    void handleListedLine(const QByteArray& line);
    // What is wrong with a line of the listing; empty when it was read.
    QString readUidLine(const QByteArray& line);
    QString readSizeLine(const QByteArray& line);
    void endOfData();
    void endOfListing(const Pending& done);
    void afterCapa();
    void login();
    void loggedIn();
    bool quitNow();
    void enqueue(Command command, int number = 0);
    void sendNext();
    void send(Command command, const QByteArray& text, int number = 0);
    void refuse(int code, const QString& text, int number);
    void protocolError(const QString& text);
    void endSession();
    void deliver(int number);
    void announce(std::function<void()> event);

    MailConnection& connection() { return session_.connection(); }
    const MailConnection& connection() const { return session_.connection(); }

    MailSession session_{this, *this};
    QList<Pending> queue_;
    Pending current_;
    QString host_;
    QString username_;
    QString password_;
    quint16 port_ = 0;
    bool apop_ = false;
    Stage stage_ = Stage::Idle;
    QByteArray timestamp_;
    bool quitRequested_ = false;
    bool multiLine_ = false;  // inside the lines of a CAPA, RETR, UIDL or LIST answer
    bool stlsOffered_ = false;
    qsizetype listedLines_ = 0;  // lines of the CAPA, UIDL or LIST answer under way
    QString unreadable_;         // why the UIDL or LIST answer under way cannot be used
    QByteArray data_;
    qint64 dataBytes_ = 0;   // of the message under way, also past the bound
    bool longLine_ = false;  // the message under way has a line over the line bound
    QMap<int, QByteArray> uids_;
    QSet<QByteArray> listedIds_;
    QMap<int, qint64> sizes_;
    qsizetype maxMessageBytes_ = 100 * 1024 * 1024;
};
