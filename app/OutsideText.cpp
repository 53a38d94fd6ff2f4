#include "app/OutsideText.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <QtEndian>
#include <algorithm>
#include <bitset>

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

// What a character read as UTF-8 tells of the text around it.
enum class Kind {
    Ordinary,  // what running text writes: Latin letters, signs, marks, digits, symbols
    Odd,       // what no running text holds alone: IPA and modifier letters, Latin forms no
               // European language writes, private, unassigned and control codes
    Foreign,   // a letter of another script, or a sign of a rarer block: running text where its
               // script (or block) writes a word, two in a row, somewhere in the text
};

// Scripts are numbered below kBlocks, blocks of signs from it on.
constexpr int kBlocks = 512;

struct Character {
    Kind kind = Kind::Ordinary;
    int group = 0;  // the script or block of a Foreign character
};

Character characterOf(char32_t code) {
    if (code < 0xA0) return {Kind::Odd};
    if (code < 0x180) return {};
    // Latin Extended-B: only Romanian's comma letters are a language's own.
    if (code < 0x250) return {code >= 0x218 && code <= 0x21B ? Kind::Ordinary : Kind::Odd};
    if (code < 0x300) return {Kind::Odd};
    if (code < 0x370) return {};
    // Lowercase Greek is the sciences' symbols (α-amylase, β-HCG, γGT), alone as often as not.
    if (code >= 0x3B1 && code <= 0x3C9) return {};
    if ((code >= 0x1E00 && code < 0x1F00) || (code >= 0x2000 && code < 0x2800)) return {};
    if (code >= 0xFB00 && code <= 0xFB06) return {};  // the Latin ligatures ("ﬁ")
    if (code == 0xFEFF || code == 0xFFFD) return {};  // a mark further on, a character lost before
    const auto c = static_cast<UChar32>(code);
    const int8_t type = u_charType(c);
    if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_CONTROL_CHAR)
        return {Kind::Odd};
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) return {Kind::Odd};
    if (script == USCRIPT_LATIN) return {Kind::Odd};
    if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED) return {Kind::Foreign, script};
    // Beyond the plane no single-byte text spells a sequence: emoji and the like are what they say.
    if (code >= 0x10000) return {};
    return {Kind::Foreign, kBlocks + ublock_getCode(c)};
}

// Whether the set reads every byte of a sequence as a character (Windows-1252 leaves five
// undefined): where it does not, the UTF-8 reading is the only one there is.
bool setReads(const unsigned char* p, qsizetype length, OutsideText::ByteSet set) {
    if (set == OutsideText::ByteSet::MacRoman) return true;
    return std::none_of(p, p + length, [](unsigned char b) {
        return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    });
}

// Whether a sequence is running text whatever stands around it.
bool plainly(const Character& c, const unsigned char* p, qsizetype length,
             OutsideText::ByteSet set) {
    return c.kind == Kind::Ordinary || !setReads(p, length, set);
}

// The scripts and blocks that write at least one word (two characters in a row) in the text.
class Scripts {
public:
    void shown(int group) {
        if (group >= 0 && group < kLimit) shown_.set(static_cast<std::size_t>(group));
    }
    bool isShown(int group) const {
        return group >= 0 && group < kLimit && shown_.test(static_cast<std::size_t>(group));
    }

private:
    static constexpr int kLimit = 2 * kBlocks;
    std::bitset<kLimit> shown_;
};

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

// The evidence of the whole text, gathered while reading it as UTF-8 throughout.
struct Evidence {
    qsizetype sequenceBytes = 0;
    qsizetype strayBytes = 0;
    qsizetype ordinary = 0;  // sequences that read as running text
    qsizetype doubtful = 0;  // sequences that read as running text only where a word backs them
    Scripts scripts;
};

using OutsideText::ByteSet;
using OutsideText::Form;

char16_t inSet(unsigned char byte, ByteSet set) {
    return set == ByteSet::MacRoman ? Charset::macRomanCharacter(byte)
                                    : Charset::windows1252Character(byte);
}

// Every sequence as UTF-8, every stray byte in the set; the evidence on the way.
QString asUtf8(const unsigned char* p, const unsigned char* end, ByteSet set, Evidence& evidence) {
    Writer writer(end - p);
    int foreignBefore = -1;  // the group of the Foreign character just before, if one was
    while (p < end) {
        if (*p < 0x80) {
            do writer.unit(*p++);
            while (p < end && *p < 0x80);
            foreignBefore = -1;
            continue;
        }
        char32_t code = 0;
        const qsizetype length = sequenceAt(p, end, code);
        if (!length) {
            writer.unit(inSet(*p++, set));
            ++evidence.strayBytes;
            foreignBefore = -1;
            continue;
        }
        writer.character(code);
        evidence.sequenceBytes += length;
        const Character c = characterOf(code);
        if (plainly(c, p, length, set)) {
            ++evidence.ordinary;
            foreignBefore = -1;
        } else if (c.kind == Kind::Foreign) {
            if (foreignBefore == c.group) {
                evidence.scripts.shown(c.group);
                ++evidence.ordinary;
            } else {
                ++evidence.doubtful;
            }
            foreignBefore = c.group;
        } else {
            ++evidence.doubtful;
            foreignBefore = -1;
        }
        p += length;
    }
    return writer.done();
}

QString inSetThroughout(const unsigned char* p, const unsigned char* end, ByteSet set) {
    Writer writer(end - p);
    for (; p < end; ++p) writer.unit(*p < 0x80 ? char16_t(*p) : inSet(*p, set));
    return writer.done();
}

// A text that holds both: a sequence is UTF-8 where that reading is running text, its bytes are
// the set's elsewhere.
OutsideText::Text runByRun(const unsigned char* p, const unsigned char* end, ByteSet set,
                           const Scripts& scripts) {
    Writer writer(end - p);
    bool sequences = false;
    while (p < end) {
        char32_t code = 0;
        const qsizetype length = *p < 0x80 ? 0 : sequenceAt(p, end, code);
        if (!length) {
            writer.unit(*p < 0x80 ? char16_t(*p) : inSet(*p, set));
            ++p;
            continue;
        }
        const Character c = characterOf(code);
        const bool running =
            plainly(c, p, length, set) || (c.kind == Kind::Foreign && scripts.isShown(c.group));
        if (running) {
            writer.character(code);
            sequences = true;
        } else {
            for (qsizetype i = 0; i < length; ++i) writer.unit(inSet(p[i], set));
        }
        p += length;
    }
    return {composed(writer.done()), sequences ? Form::Mixed : Form::ByteSet};
}

// The reading the evidence of the whole text gives. A mark makes it UTF-8; UTF-8 from end to end
// is UTF-8 unless nothing it holds beyond ASCII is running text; high bytes that mostly form no
// sequence are the set's throughout.
OutsideText::Text utf8OrBytes(QByteArrayView bytes, ByteSet set) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    Evidence evidence;
    QString utf8 = asUtf8(begin, end, set, evidence);
    const bool marked = bytes.startsWith("\xEF\xBB\xBF");
    if (evidence.sequenceBytes == 0)
        return {composed(std::move(utf8)), evidence.strayBytes ? Form::ByteSet : Form::Ascii};
    if (marked || (evidence.strayBytes == 0 && evidence.ordinary > 0))
        return {composed(std::move(utf8)), evidence.strayBytes ? Form::Mixed : Form::Utf8};
    if (evidence.strayBytes == 0 || evidence.strayBytes > evidence.sequenceBytes)
        return {composed(inSetThroughout(begin, end, set)), Form::ByteSet};
    if (evidence.doubtful == 0) return {composed(std::move(utf8)), Form::Mixed};
    return runByRun(begin, end, set, evidence.scripts);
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
