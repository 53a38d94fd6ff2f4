// The log as the pipelines see it: a line for the log file and view, and the debug lines, which
// are written only while the debug box is ticked. The box is read at each line, since it can be
// ticked or cleared in the middle of a batch or a run.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <string_view>

#include "ResultDescriptions.h"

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

    // What a result code of the library means, written right after the code in a line:
    // " (description)". The code itself stays in the line, where operators and tests look for it.
    static QByteArray meaningOf(int32_t code) {
        const std::string_view text = MorvResult::Describe(code);
        return " (" + QByteArray(text.data(), static_cast<qsizetype>(text.size())) + ')';
    }

    // A code with a cause more precise than its description (a rule of the library checked before
    // the call, which names what in particular the library would refuse): "code (cause)".
    static QByteArray codeWithCause(int32_t code, std::string_view cause) {
        return QByteArray::number(code) + " (" +
               QByteArray(cause.data(), static_cast<qsizetype>(cause.size())) + ')';
    }

private:
    virtual void writeLine(const QByteArray& message, const QByteArray& extra) = 0;
};
