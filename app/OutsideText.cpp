#include "app/OutsideText.h"

#include <QtEndian>

#include "app/Charset.h"

namespace {

constexpr char32_t kByteOrderMark = 0xFEFF;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (never overlong, never a surrogate, never
// beyond U+10FFFF), or 0 when the byte there starts none.
qsizetype sequenceAt(const unsigned char* p, const unsigned char* end, char32_t& code) {
    const unsigned char lead = p[0];
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high) return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if (!isContinuation(p[i])) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    return length;
}

// Cyrillic to NKo: the letters two bytes of Mac OS Roman or Windows-1252 spell when a typographic
// quote or dash stands before an accented letter ("l’état" in Mac OS Roman is "l", U+054E,
// "tat"). Such a script's letters come in words, so one standing alone is read as the two bytes.
bool inWordScripts(char32_t code) {
    return code >= 0x400 && code <= 0x7FF;
}

bool wordScriptAt(const unsigned char* p, const unsigned char* end) {
    char32_t code = 0;
    return p < end && sequenceAt(p, end, code) == 2 && inWordScripts(code);
}

class Writer {
public:
    explicit Writer(qsizetype units) : text_(units, Qt::Uninitialized), out_(text_.data()) {}

    void unit(char16_t u) { *out_++ = QChar(u); }
    void character(char32_t c) {
        if (c == kByteOrderMark) return;
        if (QChar::requiresSurrogates(c)) {
            *out_++ = QChar(QChar::highSurrogate(c));
            *out_++ = QChar(QChar::lowSurrogate(c));
        } else {
            *out_++ = QChar(static_cast<char16_t>(c));
        }
    }
    QString done() {
        text_.truncate(out_ - text_.constData());
        return std::move(text_);
    }

private:
    QString text_;
    QChar* out_;
};

// Below U+0300 every character is composed already and none combines with what precedes it.
QString composed(QString text) {
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() >= 0x300) return text.normalized(QString::NormalizationForm_C);
    }
    return text;
}

OutsideText::Text utf16(QByteArrayView bytes, bool bigEndian) {
    const qsizetype units = bytes.size() / 2;
    QString raw(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    for (qsizetype i = 0; i < units; ++i)
        raw[i] = QChar(bigEndian ? qFromBigEndian<quint16>(p + 2 * i)
                                 : qFromLittleEndian<quint16>(p + 2 * i));
    // An odd last byte is half a character.
    if (bytes.size() % 2) raw += QChar(QChar::ReplacementCharacter);
    raw.remove(QChar(kByteOrderMark));
    return {composed(std::move(raw)), OutsideText::Form::Utf16};
}

OutsideText::Text utf8OrBytes(QByteArrayView bytes, OutsideText::ByteSet set) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    Writer writer(bytes.size());
    bool sequences = false;
    bool strays = false;
    const bool mac = set == OutsideText::ByteSet::MacRoman;
    bool inWord = false;  // the character before was a letter of those scripts
    while (p < end) {
        if (*p < 0x80) {
            writer.unit(*p++);
            inWord = false;
            continue;
        }
        char32_t code = 0;
        const qsizetype length = sequenceAt(p, end, code);
        const bool alone =
            length == 2 && inWordScripts(code) && !inWord && !wordScriptAt(p + 2, end);
        if (length && !alone) {
            writer.character(code);
            sequences = true;
            inWord = length == 2 && inWordScripts(code);
            p += length;
            continue;
        }
        inWord = false;
        writer.unit(mac ? Charset::macRomanCharacter(*p) : Charset::windows1252Character(*p));
        strays = true;
        ++p;
    }
    using OutsideText::Form;
    const Form form = sequences ? (strays ? Form::Mixed : Form::Utf8)
                                : (strays ? Form::ByteSet : Form::Ascii);
    return {composed(writer.done()), form};
}

}  // namespace

OutsideText::ByteSet OutsideText::byteSetOf(int accents) {
    return accents == 1 ? ByteSet::MacRoman : ByteSet::Windows1252;
}

QByteArray OutsideText::nameOf(ByteSet set) {
    return set == ByteSet::MacRoman ? "Mac OS Roman" : "Windows-1252";
}

bool OutsideText::hasByteOrderMark(QByteArrayView bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
           bytes.startsWith("\xEF\xBB\xBF");
}

OutsideText::Text OutsideText::read(QByteArrayView bytes, ByteSet set) {
    if (bytes.startsWith("\xFF\xFE")) return utf16(bytes.sliced(2), false);
    if (bytes.startsWith("\xFE\xFF")) return utf16(bytes.sliced(2), true);
    Text text = utf8OrBytes(bytes, set);
    // A text with nothing but its mark is UTF-8 still.
    if (text.form == Form::Ascii && bytes.startsWith("\xEF\xBB\xBF")) text.form = Form::Utf8;
    return text;
}
