#include "incoming/DocumentText.h"

#include "QuotedPrintable.h"
#include "app/Charset.h"

namespace {

// Converts with approximation ("//TRANSLIT"); a text that is not valid in its set is kept as
// it is rather than lost.
QByteArray converted(const QByteArray& text, const char* from, const char* to) {
    if (qstrcmp(from, to) == 0) return text;
    const QByteArray target = QByteArray(to) + "//TRANSLIT";
    return Charset::convert(text, from, target.constData()).value_or(text);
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
    return QByteArray::fromStdString(
        QuotedPrintable::decode(std::string_view(text.constData(), text.size())));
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
