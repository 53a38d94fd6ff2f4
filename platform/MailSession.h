// What each mail client keeps of its dialogue besides its own stage: the connection to the
// server (opened, read line by line, watched for silence), the events on their way to the
// program (MailEvents), a connection failure that came while one of them was on its way (held
// until they have been taken, so that what the server said before it went comes first), and the
// last error for the log.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

#include "MailConnection.h"
#include "MailEvents.h"

// What a client does with what its connection brings.
class MailDialogue {
public:
    // The socket is open; nothing has been read yet.
    virtual void connectionOpened() = 0;
    // The TLS handshake asked for with startTls() is done.
    virtual void connectionEncrypted() = 0;
    // A session is under way whose lines are wanted.
    virtual bool takesLines() const = 0;
    // The next line from the server, without its line end.
    virtual void lineReceived(const QByteArray& line) = 0;
    // A line passed the connection's bound: the session cannot be trusted any more.
    virtual void lineTooLong() = 0;
    // A line that passed the bound was read to its end and dropped (only while the connection
    // skips long lines): length, its bytes before the line end.
    virtual void lineSkipped(qint64 length) {
        static_cast<void>(length);
        lineTooLong();
    }
    // The connection failed (a MailError code), once no event is on its way.
    virtual void connectionFailed(int code) = 0;

protected:
    ~MailDialogue() = default;
};

class MailSession {
public:
    MailSession(QObject* owner, MailDialogue& dialogue);

    MailConnection& connection() { return connection_; }
    const MailConnection& connection() const { return connection_; }

    void post(std::function<void()> event, std::function<void()> then = {}) {
        events_.post(std::move(event), std::move(then));
    }
    // The program leaves the session: what it had not delivered is forgotten, a held failure too.
    void leave();

    // A session without a byte moving for this long ends in MailError::TimedOut
    // (MailConnection::kDefaultIdleTimeoutMs unless set).
    void setTimeoutMs(int ms) { connection_.setIdleTimeoutMs(ms); }
    int timeoutMs() const { return connection_.idleTimeoutMs(); }

    void noteError(int code, const QString& text);
    int lastErrorCode() const { return lastErrorCode_; }
    QString lastErrorString() const { return lastErrorString_; }

private:
    // Hands the dialogue the lines that came, until it stops taking them or an event waits.
    void takeLines();
    void connectionFailed(int code);
    void resume();

    MailConnection connection_;
    MailDialogue& dialogue_;
    MailEvents events_;
    int heldFailure_ = 0;
    int lastErrorCode_ = 0;
    QString lastErrorString_;
};
