// What each mail client keeps of its dialogue besides the connection: the events on their way to
// the program (MailEvents), a connection failure that came while one of them was on its way (held
// until they have been taken, so that what the server said before it went comes first), and the
// last error for the log.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "MailEvents.h"

class MailSession {
public:
    // takeLines: reads on what the server sent, once the program has taken an event; failed: the
    // client's handling of a connection failure, called when no event is on its way.
    MailSession(QObject* owner, std::function<void()> takeLines, std::function<void(int)> failed);

    void post(std::function<void()> event, std::function<void()> then = {}) {
        events_.post(std::move(event), std::move(then));
    }
    bool waiting() const { return events_.waiting(); }
    // The program leaves the session: what it had not delivered is forgotten, a held failure too.
    void leave();

    // The connection failed (a MailError code).
    void connectionFailed(int code);

    void noteError(int code, const QString& text);
    int lastErrorCode() const { return lastErrorCode_; }
    QString lastErrorString() const { return lastErrorString_; }

private:
    void resume();

    MailEvents events_;
    std::function<void()> takeLines_;
    std::function<void(int)> failed_;
    int heldFailure_ = 0;
    int lastErrorCode_ = 0;
    QString lastErrorString_;
};
