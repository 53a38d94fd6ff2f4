#include "incoming/DocumentText.h"

#include "QuotedPrintable.h"
#include "app/Charset.h"
#include "app/OutsideText.h"

namespace {

// Said of a text read part by part, each part in the set it was written in.
constexpr const char* kUtf8AndWindows1252 = "UTF-8 et CP1252";

// The set a text is read in: the one it declares, unless that set cannot read it as a whole and
// another can (older mail programs declare UTF-8 and write Windows-1252). A text declared UTF-8
// that holds Windows-1252 beside its UTF-8 (results with a footer from a Windows template) is read
// part by part, each in the set it was written in, and goes on as UTF-8.
const char* setItIsIn(QByteArray& text, const char* declared,
                      DocumentText::Unreadable& unreadable) {
    const OutsideText::Text read = OutsideText::read(text, OutsideText::ByteSet::Windows1252);
    const bool declaredUtf8 = qstricmp(declared, Charset::kUtf8) == 0;
    const char* found = nullptr;
    if (declaredUtf8 && read.form == OutsideText::Form::ByteSet) {
        found = Charset::kWindows1252;
    } else if (declaredUtf8 && read.form == OutsideText::Form::Mixed) {
        text = read.text.toUtf8();
        unreadable.readAs = kUtf8AndWindows1252;
        return Charset::kUtf8;
    } else if (!declaredUtf8 && read.form == OutsideText::Form::Utf8 &&
               !Charset::convert(text, declared, Charset::kUtf8)) {
        found = Charset::kUtf8;
    }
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
