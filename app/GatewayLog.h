// The log as the pipelines see it: a line for the log file and view, and the debug lines, which
// are written only while the debug box is ticked. The box is read at each line, since it can be
// ticked or cleared in the middle of a batch or a run.
#pragma once

#include <QByteArray>

class GatewayLog {
public:
    virtual ~GatewayLog() = default;

    void line(const QByteArray& message, const QByteArray& extra = {}) {
        writeLine(message, extra);
    }
    void debug(const QByteArray& message) {
        if (debugOn()) writeLine(message, {});
    }
    virtual bool debugOn() const = 0;

private:
    virtual void writeLine(const QByteArray& message, const QByteArray& extra) = 0;
};
