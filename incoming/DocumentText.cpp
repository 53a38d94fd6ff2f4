#include "incoming/DocumentText.h"

#include "QuotedPrintable.h"
#include "app/Charset.h"

namespace {

QByteArray converted(const QByteArray& text, const char* from, const char* to,
                     DocumentText::Unreadable& unreadable) {
    if (qstricmp(from, to) == 0) return text;
    std::optional<Charset::Readable> readable = Charset::convertReadable(text, from, to);
    if (!readable) {
        unreadable.unknownSet = true;
        return text;
    }
    unreadable.count += readable->unreadable;
    return std::move(readable->text);
}

}  // namespace

QByteArray DocumentText::workingForm(const QByteArray& windows1252, const char* charset,
                                     Unreadable& unreadable) {
    QByteArray text = converted(windows1252, Charset::kWindows1252, charset, unreadable);
    text.replace('\n', '\r');
    return text;
}

QByteArray DocumentText::applyWriteRule(QByteArray text, const char* from, qint32 fCR,
                                        qint32 faccents, Unreadable& unreadable) {
    const char* to = faccents == 1 ? kMacRoman : kLatin1;
    if (fCR == 0)
        text.replace("\n", "");
    else if (faccents == 1)
        text.replace("\r", "\r\n");
    return converted(text, from, to, unreadable);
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
