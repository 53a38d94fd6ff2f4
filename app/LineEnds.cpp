#include "app/LineEnds.h"

namespace {

// The length of the line end at i (0 when none starts there).
template <typename Text>
qsizetype lineEndAt(const Text& text, qsizetype i) {
    const auto at = [&](qsizetype k) { return k < text.size() ? text[k] : decltype(text[0])(0); };
    if (text[i] == '\n') return 1;
    if (text[i] != '\r') return 0;
    if (at(i + 1) == '\n') return 2;
    if (at(i + 1) == '\r' && at(i + 2) == '\n') return 3;
    return 1;
}

template <typename Text>
Text lf(const Text& text) {
    if (!text.contains('\r')) return text;
    Text out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype i = text.indexOf('\r'); i >= 0; i = text.indexOf('\r', from)) {
        out.append(text.constData() + from, i - from);
        out.append('\n');
        from = i + lineEndAt(text, i);
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

}  // namespace

QString LineEnds::toLf(const QString& text) {
    return lf(text);
}

QByteArray LineEnds::toLf(const QByteArray& text) {
    return lf(text);
}

QList<QByteArray> LineEnds::split(const QByteArray& text) {
    return toLf(text).split('\n');
}
