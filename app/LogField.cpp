#include "app/LogField.h"

namespace {

bool isBlankControl(unsigned char c) {
    return c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f';
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The C1 codes U+0080 to U+009F in UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool isUtf8C1At(const QByteArray& value, qsizetype i) {
    return static_cast<unsigned char>(value[i]) == 0xc2 && i + 1 < value.size() &&
           static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(value[i + 1]) <= 0x9f;
}

QByteArray withoutControls(const QByteArray& value) {
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (isBlankControl(c)) {
            out += ' ';
        } else if (isControl(c)) {
            out += '?';
        } else if (isUtf8C1At(value, i)) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// The cut steps back over at most three continuation bytes, so that no UTF-8 character is split;
// bytes of another character set are cut where the bound falls.
qsizetype cutPosition(const QByteArray& value) {
    qsizetype at = kLogFieldMaxBytes;
    for (int back = 0; back < 3 && at > 0 && isUtf8Continuation(value[at]); ++back) --at;
    return isUtf8Continuation(value[at]) ? kLogFieldMaxBytes : at;
}

}  // namespace

QByteArray logField(QByteArray value) {
    const qsizetype length = value.size();
    value = withoutControls(value);
    if (value.size() <= kLogFieldMaxBytes) return value;
    return value.left(cutPosition(value)) + "…[coupé : " + QByteArray::number(length) + " octets]";
}

QByteArray logField(const QString& value) {
    return logField(value.toUtf8());
}
