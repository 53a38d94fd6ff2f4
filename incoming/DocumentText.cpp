#include "incoming/DocumentText.h"

#include "QuotedPrintable.h"
#include "app/Charset.h"
#include "app/OutsideText.h"

namespace {

// The set a text is read in: the one it declares, unless that set cannot read it as a whole and
// another can (older mail programs declare UTF-8 and write Windows-1252). A stray byte in an
// otherwise valid text stays the declared set's, marked where it stands.
const char* setItIsIn(const QByteArray& text, const char* declared,
                      DocumentText::Unreadable& unreadable) {
    const OutsideText::Form form =
        OutsideText::read(text, OutsideText::ByteSet::Windows1252).form;
    const bool declaredUtf8 = qstricmp(declared, Charset::kUtf8) == 0;
    const char* found = nullptr;
    if (declaredUtf8 && form == OutsideText::Form::ByteSet)
        found = Charset::kWindows1252;
    else if (!declaredUtf8 && form == OutsideText::Form::Utf8 &&
             !Charset::convert(text, declared, Charset::kUtf8))
        found = Charset::kUtf8;
    if (!found) return declared;
    unreadable.readAs = found;
    return found;
}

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
    from = setItIsIn(text, from, unreadable);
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
