#include "MailEvents.h"

MailEvents::MailEvents(QObject* owner, std::function<void()> resume)
    : owner_(owner), resume_(std::move(resume)) {}

void MailEvents::post(std::function<void()> event, std::function<void()> then) {
    const quint64 session = session_;
    if (then) ++waiting_;
    QMetaObject::invokeMethod(
        owner_,
        [this, session, event = std::move(event), then = std::move(then)] {
            if (session != session_) return;
            event();
            // The handlers have returned; one of them may have left the session.
            if (!then || session != session_) return;
            --waiting_;
            then();
            resume_();
        },
        Qt::QueuedConnection);
}

void MailEvents::leave() {
    ++session_;
    waiting_ = 0;
}
