#include "MailSession.h"

#include <utility>

MailSession::MailSession(QObject* owner, std::function<void()> takeLines,
                         std::function<void(int)> failed)
    : events_(owner, [this] { resume(); }),
      takeLines_(std::move(takeLines)),
      failed_(std::move(failed)) {}

void MailSession::leave() {
    events_.leave();
    heldFailure_ = 0;
}

void MailSession::connectionFailed(int code) {
    if (events_.waiting()) {
        // What the server said before it went is taken first, as it came.
        heldFailure_ = code;
        return;
    }
    failed_(code);
}

void MailSession::resume() {
    takeLines_();
    if (heldFailure_ != 0 && !events_.waiting()) failed_(std::exchange(heldFailure_, 0));
}

void MailSession::noteError(int code, const QString& text) {
    lastErrorCode_ = code;
    lastErrorString_ = text;
}
