// SMTP client with a queue of mails, driven by the event loop (no threads).
//
// A session: greeting, EHLO (HELO for a server without ESMTP), STARTTLS when offered (the
// certificate verified against the system's trusted certificates and the host name, then EHLO
// again), AUTH when a user name is set and the server offers a mechanism (over TLS PLAIN, LOGIN,
// CRAM-MD5 in that order; in plain text CRAM-MD5 first), then MAIL, RCPT and DATA for each queued
// mail (envelope from MailMessage::envelopeSender/envelopeRecipients, CR LF and dot-stuffing).
// A server that offers SIZE (RFC 1870) is told each mail's size with MAIL FROM, and the limit it
// advertises is there to read (sizeLimit()) once the session is ready.
// A session may be opened before any mail is queued (openSession()), so that a mail is made only
// for a server that can take it.
// Order of the events it promises:
// - ConnectionEstablished(greeting) once the server has greeted.
// - SessionReady() after openSession(), once the session is through its greeting, EHLO, TLS and
//   AUTH: the server can take a mail. It comes before any event of the queued mails.
// - ServerError(code, text, mail) for a mail the server refused (any refused recipient refuses
//   the mail), then the queue goes on. A refusal of the session itself (greeting, EHLO,
//   STARTTLS, AUTH, or a 421 at any point) refuses every queued mail the same way. A mail without
//   a usable envelope address is refused without reaching the server, with code 0.
//   MailSent() follows once the queue is worked through, refused mails or not.
// - Error(code) when the connection fails (including TLS verification, a malformed reply, and a
//   session that makes no progress for timeoutMs(), MailConnection::kDefaultIdleTimeoutMs unless
//   set); no MailSent() follows and the unsent mails stay queued. lastErrorString() tells why.
//   A refusal of the session before it is ready with no mail queued is Error(NegativeReply), the
//   server's words in lastErrorString(): there is no mail to refuse, and no MailSent() follows.
// - Nothing at all after purgeQueue() and disconnectFromServer().
// Every event comes from the event loop (MailEvents): never from inside a call into the client,
// so a handler may call it back; the dialogue goes on once the handlers have returned.
// Texts in the events are single lines (control characters made blanks) and never hold the
// password.
#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "MailConnection.h"
#include "MailMessage.h"
#include "MailReply.h"
#include "MailSession.h"

class SmtpClient : public QObject, private MailDialogue {
    Q_OBJECT
public:
    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;

    void setHost(const QString& host) { host_ = host; }
    QString host() const { return host_; }
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    // An empty user name means no AUTH.
    void setUsername(const QString& name) { username_ = name; }
    QString username() const { return username_; }
    void setPassword(const QString& password) { password_ = password; }
    void clearCredentials();

    void appendMessage(const MailMessage& mail);
    qsizetype queuedCount() const { return queue_.size(); }
    // Connects when needed and sends every queued mail.
    void sendMail();
    // Connects when needed; SessionReady() follows once the server can take a mail (at once when
    // a session is ready already). Mails queued and sent after it go on that session.
    void openSession();
    // A session is through its login and waits for mails, nothing outstanding.
    bool sessionReady() const { return stage_ == Stage::Ready; }
    // The largest mail (bytes of its DATA section, CR LF line ends) that the server of the
    // session says it takes: nothing when it does not offer SIZE or names no fixed limit.
    std::optional<qint64> sizeLimit() const;
    // The server of the session offers SIZE (with a limit or without).
    bool offersSize() const;
    // The bytes a mail occupies on the wire as SIZE counts them: CR LF line ends and
    // dot-stuffing, without the terminating dot line.
    static qint64 wireSize(const MailMessage& mail);
    // Drops every queued mail not sent yet; the mail of a transaction under way goes on to its end
    // (or with the session, never to be queued again).
    void purgeQueue();
    // Ends the session (QUIT when the dialogue allows it, else the connection is dropped); no
    // event follows. A mail under way goes back to the head of the queue unless purged.
    void disconnectFromServer();

    // A session without progress for this long ends as Error(MailError::TimedOut).
    void setTimeoutMs(int ms) { session_.setTimeoutMs(ms); }
    int timeoutMs() const { return session_.timeoutMs(); }
    // Monotonic time (Clock) of the last progress of the session: bytes moved or a mail handed
    // over by appendMessage()/sendMail().
    qint64 lastProgressMs() const;
    // The code of the last Error() and its reason for the log (TLS: reason and certificate
    // subject).
    int lastErrorCode() const { return session_.lastErrorCode(); }
    QString lastErrorString() const { return session_.lastErrorString(); }

signals:
    void ConnectionEstablished(const QString& greeting);
    void SessionReady();
    void MessageSent(const MailMessage& mail);
    void ServerError(int code, const QString& text, const MailMessage& mail);
    void Error(int code);
    void MailSent();

private:
    enum class Stage {
        Idle,        // no session
        Connecting,  // socket opening
        Greeting,    // waiting for 220
        Ehlo,        // EHLO sent
        Helo,        // HELO sent after a refused EHLO
        StartTls,    // STARTTLS sent
        Handshake,   // TLS handshake under way
        Auth,        // AUTH exchange under way
        Mail,        // MAIL FROM sent
        Rcpt,        // RCPT TO sent
        Data,        // DATA sent
        Body,        // message sent, waiting for the final reply
        Rset,        // RSET after a refused mail
        Ready,       // between mails, nothing outstanding
    };
    void connectionOpened() override;
    void connectionEncrypted() override;
    bool takesLines() const override;
    void lineReceived(const QByteArray& line) override;
    void lineTooLong() override;
    void connectionFailed(int code) override;
    void leaveSession();
    void handleReply(const MailReply& reply);
    void handleGreeting(const MailReply& reply);
    void handleEhlo(const MailReply& reply);
    void afterHello();
    // The session is through its login: the queue, or the wait for one.
    void loggedIn();
    void startSession();
    // The session is still on its way to the login.
    bool beforeLogin() const;
    void handleStartTls(const MailReply& reply);
    void handleAuth(const MailReply& reply);
    void startAuth();
    void nextMail();
    void goOn();
    void handleMail(const MailReply& reply);
    void handleRcpt(const MailReply& reply);
    void handleData(const MailReply& reply);
    void handleBody(const MailReply& reply);
    void handleRset(const MailReply& reply);
    void refuseCurrent(int code, const QString& text);
    void refuseSession(const MailReply& reply);
    void reportRefused(int code, const QString& text);
    void finishQueue();
    void requeueCurrent();
    void connectionError(int code, const QString& text);
    void sendCommand(Stage stage, const QByteArray& command);
    QByteArray heloName() const;

    MailConnection& connection() { return session_.connection(); }
    const MailConnection& connection() const { return session_.connection(); }

    MailSession session_{this, *this};
    QList<MailMessage> queue_;
    QList<MailMessage> refused_;          // refused with the session, not reported yet
    std::optional<MailMessage> current_;  // the mail of the transaction under way
    bool currentPurged_ = false;          // purgeQueue() came during that transaction
    QString host_;
    QString username_;
    QString password_;
    quint16 port_ = 0;
    Stage stage_ = Stage::Idle;
    MailReply pending_;
    QList<QByteArray> recipients_;
    qsizetype nextRecipient_ = 0;
    QByteArray authMechanism_;
    int authStep_ = 0;
    QList<QByteArray> extensions_;
    QByteArray currentData_;  // the DATA section of the mail under way
    qint64 handedOverMs_ = 0;
    bool readyWanted_ = false;  // openSession() waits for its SessionReady()
};
