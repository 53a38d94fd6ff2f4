// The one way the mail clients hand events to the program: each event is delivered from the event
// loop, never from inside a call into the client nor from inside the handler of another event, so
// a handler may call the client back freely. An event can carry the step that follows it in the
// dialogue; that step runs once every handler of the event has returned, and until then the
// client holds back what the server says (waiting()). When the program leaves a session
// (leave()), whatever that session had not yet delivered is forgotten.
#pragma once

#include <QObject>
#include <functional>

class MailEvents {
public:
    // resume: called after each following step, to take up what was held back meanwhile.
    MailEvents(QObject* owner, std::function<void()> resume);

    void post(std::function<void()> event, std::function<void()> then = {});
    // A following step has not run yet: the dialogue waits for the program.
    bool waiting() const { return waiting_ > 0; }
    void leave();

private:
    QObject* owner_;
    std::function<void()> resume_;
    quint64 session_ = 0;
    int waiting_ = 0;
};
