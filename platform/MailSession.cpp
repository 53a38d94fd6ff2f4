/*
 * Passes connection signals on to the dialogue, pulling lines one at a time. While events_ is
 * waiting, lines stay untaken and a failure is kept in heldFailure_, where 0 means none. resume()
 * then delivers the lines first and the failure last.
 */
#include "MailSession.h"

#include <utility>

MailSession::MailSession(QObject* owner, MailDialogue& dialogue)
    : dialogue_(dialogue), events_(owner, [this] { resume(); }) {
    QObject::connect(&connection_, &MailConnection::connected, owner,
                     [this] { dialogue_.connectionOpened(); });
    QObject::connect(&connection_, &MailConnection::encrypted, owner,
                     [this] { dialogue_.connectionEncrypted(); });
    QObject::connect(&connection_, &MailConnection::linesReady, owner, [this] { takeLines(); });
    QObject::connect(&connection_, &MailConnection::failed, owner,
                     [this](int code) { connectionFailed(code); });
}

// Drops a held failure too, so that a later resume() does not report it.
void MailSession::leave() {
    events_.leave();
    heldFailure_ = 0;
}

void MailSession::takeLines() {
    QByteArray line;
    // Both conditions are tested again before each line, since handling the previous one may
    // change them.
    while (dialogue_.takesLines() && !events_.waiting()) {
        switch (connection_.takeLine(line)) {
            case MailConnection::Take::None:
                return;
            case MailConnection::Take::TooLong:
                return dialogue_.lineTooLong();
            case MailConnection::Take::Skipped:
                dialogue_.lineSkipped(connection_.skippedLength());
                break;
            case MailConnection::Take::Line:
                dialogue_.lineReceived(line);
                break;
        }
    }
}

void MailSession::connectionFailed(int code) {
    if (events_.waiting()) {
        // What the server said before it went is taken first, as it came.
        heldFailure_ = code;
        return;
    }
    dialogue_.connectionFailed(code);
}

void MailSession::resume() {
    takeLines();
    // A line just taken may have begun another wait, which keeps the failure held. It is zeroed
    // before the call, so a nested resume() cannot report it twice.
    if (heldFailure_ != 0 && !events_.waiting())
        dialogue_.connectionFailed(std::exchange(heldFailure_, 0));
}

void MailSession::noteError(int code, const QString& text) {
    lastErrorCode_ = code;
    lastErrorString_ = text;
}
