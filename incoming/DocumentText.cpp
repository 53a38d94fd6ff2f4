#include "incoming/DocumentText.h"

#include "app/Charset.h"

namespace {

// Converts with approximation ("//TRANSLIT"); a text that is not valid in its set is kept as
// it is rather than lost.
QByteArray converted(const QByteArray& text, const char* from, const char* to) {
    if (qstrcmp(from, to) == 0) return text;
    const QByteArray target = QByteArray(to) + "//TRANSLIT";
    return Charset::convert(text, from, target.constData()).value_or(text);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length of the soft line break at p ("=", blanks, then a line end or the end of the text); 0
// when the "=" starts no soft break.
qsizetype softBreakLength(const QByteArray& text, qsizetype p) {
    qsizetype q = p + 1;
    while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
    if (q == text.size()) return q - p;
    if (text[q] == '\n') return q + 1 - p;
    if (text[q] != '\r') return 0;
    ++q;
    if (q < text.size() && text[q] == '\n') ++q;
    return q - p;
}

}  // namespace

QByteArray DocumentText::workingForm(const QByteArray& windows1252, const char* charset) {
    QByteArray text = converted(windows1252, "CP1252", charset);
    text.replace('\n', '\r');
    return text;
}

QByteArray DocumentText::applyWriteRule(QByteArray text, const char* from, qint32 fCR,
                                        qint32 faccents) {
    if (fCR == 0) {
        text.replace("\n", "");
        return faccents == 1 ? text : converted(text, from, kLatin1);
    }
    if (faccents == 1) {
        text.replace("\r", "\r\n");
        return converted(text, from, kMacRoman);
    }
    return converted(text, from, kLatin1);
}

QByteArray DocumentText::decodeQuotedPrintable(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype p = 0; p < text.size(); ++p) {
        if (text[p] != '=') {
            out += text[p];
            continue;
        }
        if (const qsizetype soft = softBreakLength(text, p)) {
            p += soft - 1;
            continue;
        }
        const int high = p + 2 < text.size() ? hexValue(text[p + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[p + 2]) : -1;
        if (low < 0) {
            out += '=';
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        p += 2;
    }
    return out;
}

QByteArray DocumentText::xmlEscaped(const QByteArray& value) {
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}
