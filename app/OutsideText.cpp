#include "app/OutsideText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <QtEndian>
#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "app/Charset.h"

namespace {

using OutsideText::ByteSet;
using OutsideText::Form;

constexpr char32_t kByteOrderMark = 0xFEFF;

// Without a byte the set alone reads, a sequence's single-byte reading must be likelier by this
// much: a text valid from end to end is UTF-8 more often than not.
constexpr int kMarginWithoutStrays = 2;
// A sequence whose single-byte reading is less likely by this much reads only as UTF-8.
constexpr int kOnlyUtf8 = 3;
// How unlikely a change of set between two neighbouring high bytes is.
constexpr int kSetChange = 2;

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

// What a character is to running text, for weighing a reading.
enum class Class : std::uint8_t {
    Boundary,  // the text's ends, line ends, control characters
    Space,
    Lower,  // a Latin letter, small
    Upper,  // a Latin letter, capital
    Raised,  // a superscript or subscript: an ordinal's letters, an exponent, an index
    Digit,
    Open,   // punctuation that opens: ( « “
    Close,  // punctuation that follows a word: . , : » ” ’ …
    Dash,
    Sign,     // symbols, currency, units, other punctuation
    Mark,     // a combining mark of no script of its own
    Foreign,  // a letter (or mark) of another script than Latin
    Odd,      // what no running text holds: C1 controls, private and unassigned codes
};

struct Trait {
    Class kind = Class::Boundary;
    // How rarely running text holds the character at all (0 for ASCII).
    std::uint8_t rarity = 0;
    // A Greek letter of the sciences' signs (Δ, Ω, β), written alone or beside Latin letters.
    bool sign = false;
    std::uint8_t script = 0;  // of a Foreign character, by ICU's number
};

constexpr Trait trait(Class kind, int rarity) {
    return Trait{kind, static_cast<std::uint8_t>(rarity), false, 0};
}

constexpr std::array<Trait, 128> asciiTraits() {
    std::array<Trait, 128> table{};
    for (int c = 0; c < 128; ++c) {
        Class kind = Class::Sign;
        if (c < 0x20 || c == 0x7F) kind = Class::Boundary;
        if (c == '\t' || c == ' ') kind = Class::Space;
        if (c >= 'a' && c <= 'z') kind = Class::Lower;
        if (c >= 'A' && c <= 'Z') kind = Class::Upper;
        if (c >= '0' && c <= '9') kind = Class::Digit;
        for (const char open : {'(', '[', '{', '<'}) {
            if (c == open) kind = Class::Open;
        }
        for (const char close : {')', ']', '}', '>', '.', ',', ';', ':', '!', '?', '\'', '"'}) {
            if (c == close) kind = Class::Close;
        }
        if (c == '-' || c == '_') kind = Class::Dash;
        table[static_cast<std::size_t>(c)] = trait(kind, 0);
    }
    return table;
}

constexpr std::array<Trait, 128> kAscii = asciiTraits();

// How rarely running text writes a sign, by its block.
int signRarity(char32_t c) {
    if (c < 0x100 || (c >= 0x2000 && c < 0x20D0) || (c >= 0x2100 && c < 0x2300)) return 1;
    if (c >= 0x1F000) return 2;  // pictographs: what they say
    if ((c >= 0x2300 && c < 0x27C0) || (c >= 0x2B00 && c < 0x2C00)) return 3;
    return 5;
}

bool isLetter(int8_t type) {
    return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
           type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
}

// Whether a raised or lowered letter is one of the Latin alphabet's ("ᵉ", "ʳ"), not a phonetic
// letter ("ʵ").
bool ofTheAlphabet(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString plain;
    if (U_FAILURE(status) || !nfkd->getDecomposition(c, plain) || plain.length() != 1) return false;
    const char16_t letter = plain.charAt(0);
    return (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
}

// How rarely running text writes a Latin letter, by its block: the languages' own letters, then
// Vietnamese and Romanian, then the rest of Latin Extended-B, then IPA.
int latinRarity(char32_t c) {
    if (c < 0x180 || (c >= 0xFB00 && c <= 0xFB06)) return 1;
    if (c == 0x1A0 || c == 0x1A1 || c == 0x1AF || c == 0x1B0 || (c >= 0x218 && c <= 0x21B))
        return 2;
    if (c >= 0x1E00 && c < 0x1F00) return 2;
    if (c >= 0x250 && c < 0x2B0) return 8;
    return 6;
}

Trait latinTrait(char32_t c, int8_t type) {
    const int rarity = latinRarity(c);
    switch (type) {
        case U_UPPERCASE_LETTER:
        case U_TITLECASE_LETTER:
            return trait(Class::Upper, rarity);
        case U_LOWERCASE_LETTER:
        case U_OTHER_LETTER:
            return trait(Class::Lower, rarity);
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
            return trait(Class::Mark, 2);
        default:
            return trait(Class::Odd, 8);
    }
}

// Characters of no script of their own: marks, spaces, punctuation, signs.
Trait commonTrait(char32_t c, int8_t type) {
    switch (type) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
            return trait(Class::Mark, 2);
        case U_DECIMAL_DIGIT_NUMBER:
            return trait(Class::Odd, 6);
        case U_DASH_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
            return trait(Class::Dash, 1);
        case U_START_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
            return trait(Class::Open, c == 0x201A || c == 0x201E ? 2 : 1);
        case U_END_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
            return trait(Class::Close, 1);
        case U_OTHER_PUNCTUATION:
            if (c == 0x2026) return trait(Class::Close, 1);
            if (c == 0xA1 || c == 0xBF) return trait(Class::Open, 2);
            return trait(Class::Sign, signRarity(c));
        case U_MODIFIER_LETTER:
            return trait(Class::Sign, 4);
        case U_LOWERCASE_LETTER:
        case U_UPPERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_OTHER_LETTER:
            return trait(Class::Odd, 6);
        default:
            return trait(Class::Sign, signRarity(c));
    }
}

Trait classify(char32_t c) {
    if (c == kByteOrderMark) return trait(Class::Boundary, 0);
    if (c < 0xA0) return trait(Class::Odd, 10);
    if (c == 0xA0) return trait(Class::Space, 1);
    if (c == 0xAD) return trait(Class::Dash, 3);
    if (c == 0xB5) return trait(Class::Sign, 1);                  // the micro sign, a unit's
    if (c == 0xAA || c == 0xBA) return trait(Class::Raised, 2);  // the ordinal indicators
    const auto u = static_cast<UChar32>(c);
    const int8_t type = u_charType(u);
    switch (type) {
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_CONTROL_CHAR:
        case U_SURROGATE:
            return trait(Class::Odd, 8);
        case U_FORMAT_CHAR:
            return trait(Class::Odd, 4);
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return trait(Class::Boundary, 0);
        case U_SPACE_SEPARATOR:
            return trait(Class::Space, 1);
        default:
            break;
    }
    const auto decomposition = u_getIntPropertyValue(u, UCHAR_DECOMPOSITION_TYPE);
    if (decomposition == U_DT_SUPER || decomposition == U_DT_SUB) {
        if (isLetter(type) && !ofTheAlphabet(u)) return trait(Class::Odd, 8);
        return trait(Class::Raised, 2);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(u, &status);
    if (U_FAILURE(status)) return trait(Class::Odd, 8);
    if (script == USCRIPT_LATIN) return latinTrait(c, type);
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return commonTrait(c, type);
    Trait foreign = trait(Class::Foreign, 5);
    foreign.script = static_cast<std::uint8_t>(
        script < OutsideText::Evidence::kScripts ? script : OutsideText::Evidence::kScripts - 1);
    foreign.sign = (c >= 0x391 && c <= 0x3A9) || (c >= 0x3B1 && c <= 0x3C9);
    if (foreign.sign) foreign.rarity = 1;
    return foreign;
}

// The traits of the Basic Multilingual Plane, each asked of ICU once, when first met.
class TraitCache {
public:
    Trait of(char32_t c) {
        std::atomic<std::uint32_t>& slot = slots_[c];
        std::uint32_t packed = slot.load(std::memory_order_relaxed);
        if (!packed) {
            packed = pack(classify(c));
            slot.store(packed, std::memory_order_relaxed);
        }
        return unpack(packed);
    }

private:
    static constexpr std::uint32_t kKnown = 1u << 31;
    static std::uint32_t pack(const Trait& t) {
        return kKnown | static_cast<std::uint32_t>(t.kind) | (std::uint32_t{t.rarity} << 8) |
               (std::uint32_t{t.sign} << 16) | (std::uint32_t{t.script} << 20);
    }
    static Trait unpack(std::uint32_t v) {
        return Trait{static_cast<Class>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
                     ((v >> 16) & 1) != 0, static_cast<std::uint8_t>((v >> 20) & 0xFF)};
    }
    std::array<std::atomic<std::uint32_t>, 0x10000> slots_{};
};

Trait traitOf(char32_t c) {
    if (c < 0x80) return kAscii[c];
    if (c < 0x10000) {
        static TraitCache cache;
        return cache.of(c);
    }
    return classify(c);
}

// Where a reading stands: the character before and the letters in a row up to it.
struct State {
    Class kind = Class::Boundary;
    std::uint8_t capitals = 0;  // Latin capitals in a row up to here, at most 3
    std::uint8_t smalls = 0;    // small Latin letters in a row up to here, at most 3
    std::uint8_t letters = 0;   // Latin letters in a row up to here, at most 3
    bool sign = false;
    std::uint8_t script = 0;
};

bool isLatin(Class kind) {
    return kind == Class::Lower || kind == Class::Upper;
}

State after(const State& s, const Trait& t) {
    // A mark belongs to the letter before it.
    if (t.kind == Class::Mark) return s;
    State next;
    next.kind = t.kind;
    next.sign = t.sign;
    next.script = t.script;
    if (t.kind == Class::Upper)
        next.capitals = static_cast<std::uint8_t>(s.kind == Class::Upper ? std::min(s.capitals + 1, 3) : 1);
    if (t.kind == Class::Lower)
        next.smalls = static_cast<std::uint8_t>(s.kind == Class::Lower ? std::min(s.smalls + 1, 3) : 1);
    if (isLatin(t.kind))
        next.letters = static_cast<std::uint8_t>(isLatin(s.kind) ? std::min(s.letters + 1, 3) : 1);
    return next;
}

// How unlikely a character is right after what stands before it. A capital ends no small word
// and a small letter follows no capitals' word ("rÃ©", "ANDRɠ"); a letter of another script
// stands in no Latin word ("l’état" is no Armenian letter); a superscript letter follows a digit
// or a short word ("1ᵉʳ", "Mᵐᵉ"), never leads a word; a sign beside a letter is rare ("Âµ").
int between(const State& s, const Trait& t) {
    switch (t.kind) {
        case Class::Lower:
            if (s.kind == Class::Upper) return s.capitals >= 2 ? 3 : 0;
            if (s.kind == Class::Foreign) return s.sign ? 2 : 6;
            if (s.kind == Class::Raised) return 4;
            return s.kind == Class::Sign ? 1 : 0;
        case Class::Upper:
            if (s.kind == Class::Lower) return 3;
            if (s.kind == Class::Foreign) return s.sign ? 2 : 6;
            if (s.kind == Class::Raised) return 4;
            return s.kind == Class::Sign ? 1 : 0;
        case Class::Raised:
            if (s.kind == Class::Raised) return -2;  // the rest of a run costs nothing
            if (s.kind == Class::Digit) return 0;
            if (isLatin(s.kind)) return s.letters >= 2 ? 2 : 0;
            return 3;
        case Class::Digit:
            if (s.kind == Class::Raised) return 2;
            return s.kind == Class::Foreign ? 3 : 0;
        case Class::Foreign:
            if (s.kind == Class::Foreign) return s.script == t.script ? 0 : 6;
            if (isLatin(s.kind)) return t.sign ? 2 : 6;
            if (s.kind == Class::Digit) return t.sign ? 0 : 2;
            return s.kind == Class::Raised ? 3 : 0;
        case Class::Mark:
            return isLatin(s.kind) || s.kind == Class::Foreign || s.kind == Class::Raised ? 0 : 4;
        case Class::Sign:
            if (isLatin(s.kind) || s.kind == Class::Foreign) return 2;
            return s.kind == Class::Sign || s.kind == Class::Raised ? 1 : 0;
        case Class::Open:
            return isLatin(s.kind) || s.kind == Class::Digit || s.kind == Class::Raised ? 2 : 0;
        case Class::Close:
        case Class::Dash:
            return s.kind == Class::Open ? 1 : 0;
        case Class::Space:
            return s.kind == Class::Space ? 1 : 0;
        case Class::Boundary:
        case Class::Odd:
            return 0;
    }
    return 0;
}

// The characters of the set's bytes and their traits, by byte.
struct SetBytes {
    std::array<char16_t, 256> characters{};
    std::array<Trait, 256> traits{};
};

const SetBytes& bytesOf(ByteSet set) {
    static const auto make = [](ByteSet which) {
        SetBytes bytes;
        for (unsigned b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            bytes.characters[b] = which == ByteSet::MacRoman ? Charset::macRomanCharacter(byte)
                                                             : Charset::windows1252Character(byte);
            bytes.traits[b] = traitOf(bytes.characters[b]);
        }
        return bytes;
    };
    static const SetBytes windows = make(ByteSet::Windows1252);
    static const SetBytes mac = make(ByteSet::MacRoman);
    return set == ByteSet::MacRoman ? mac : windows;
}

char16_t inSet(unsigned char byte, ByteSet set) {
    return bytesOf(set).characters[byte];
}

// Whether the set reads every byte of a sequence as a character (Windows-1252 leaves five
// undefined): where it does not, the UTF-8 reading is the only one there is.
bool setReads(const unsigned char* p, qsizetype length, ByteSet set) {
    if (set == ByteSet::MacRoman) return true;
    return std::none_of(p, p + length, [](unsigned char b) {
        return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    });
}

class Writer {
public:
    explicit Writer(qsizetype units) : text_(units, Qt::Uninitialized), out_(text_.data()) {}
    // Writes over a text no longer needed, of at least units.
    Writer(QString&& reused, qsizetype units) : text_(std::move(reused)) {
        if (text_.size() < units) text_.resize(units);
        out_ = text_.data();
    }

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
    // Where the text written so far leaves a reading.
    State state() const {
        const QChar* begin = text_.constData();
        const QChar* from = out_ - std::min<qsizetype>(out_ - begin, 3);
        State s;
        for (const QChar* c = from; c < out_; ++c) s = after(s, traitOf(c->unicode()));
        return s;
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

// One high byte, or one well-formed sequence, of a run of them.
struct Unit {
    const unsigned char* p;
    qsizetype length;
    char32_t code;  // of a sequence
    bool sequence;
};

}  // namespace

namespace OutsideText {

// Reads bytes with the evidence of the text they belong to.
class Reader {
public:
    explicit Reader(const Evidence& evidence) : evidence_(evidence) {}

    // Every sequence as UTF-8, every stray byte in the set; the evidence on the way.
    static QString gather(const unsigned char* p, const unsigned char* end, Evidence& evidence,
                          bool& sequences) {
        Writer writer(end - p);
        const std::array<char16_t, 256>& set = bytesOf(evidence.set_).characters;
        int foreignBefore = -1;  // the script of the Foreign letter just before, if one was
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
                writer.unit(set[*p++]);
                evidence.strays_ = true;
                foreignBefore = -1;
                continue;
            }
            writer.character(code);
            sequences = true;
            p += length;
            // Below Greek every letter is Latin, every mark of no script.
            if (code < 0x370) {
                if (code < 0x300) foreignBefore = -1;
                continue;
            }
            const Trait t = traitOf(code);
            if (t.kind == Class::Foreign) {
                if (foreignBefore == t.script) evidence.scripts_.set(t.script);
                foreignBefore = t.script;
            } else if (t.kind != Class::Mark) {
                foreignBefore = -1;
            }
        }
        return writer.done();
    }

    // Whether a sequence of a text read as UTF-8 reads only as UTF-8: its single-byte reading,
    // where it stands, is plainly no running text.
    bool onlyUtf8(const QString& utf8) const {
        const QChar* begin = utf8.constData();
        const QChar* end = begin + utf8.size();
        for (const QChar* c = begin; c < end; ++c) {
            if (c->unicode() < 0x80) continue;
            char32_t code = c->unicode();
            const QChar* next = c + 1;
            if (c->isHighSurrogate() && next < end && next->isLowSurrogate()) {
                code = QChar::surrogateToUcs4(*c, *next);
                ++next;
            }
            State before;
            for (const QChar* b = c - std::min<qsizetype>(c - begin, 3); b < c; ++b)
                before = after(before, traitOf(b->unicode()));
            const Trait following = next < end ? traitOf(next->unicode()) : Trait{};
            if (setLess(code, before, following) >= kOnlyUtf8) return true;
            c = next - 1;
        }
        return false;
    }

    // Each sequence in the reading its neighbours make likelier.
    Text decide(const unsigned char* p, const unsigned char* end, QString&& spare = {}) {
        Writer writer(std::move(spare), end - p);
        bool utf8 = false;
        bool set = false;
        while (p < end) {
            if (*p < 0x80) {
                do writer.unit(*p++);
                while (p < end && *p < 0x80);
                continue;
            }
            units_.clear();
            while (p < end && *p >= 0x80) {
                char32_t code = 0;
                const qsizetype length = sequenceAt(p, end, code);
                units_.push_back(Unit{p, length ? length : 1, code, length > 0});
                p += length ? length : 1;
            }
            const Trait following = p < end ? kAscii[*p] : Trait{};
            choose(writer.state(), following);
            for (std::size_t k = 0; k < units_.size(); ++k) {
                const Unit& u = units_[k];
                if (choices_[k] == kUtf8) {
                    writer.character(u.code);
                    utf8 = true;
                    continue;
                }
                for (qsizetype i = 0; i < u.length; ++i) writer.unit(inSet(u.p[i], evidence_.set_));
                set = true;
            }
        }
        const Form form = utf8 ? (set ? Form::Mixed : Form::Utf8) : (set ? Form::ByteSet : Form::Ascii);
        return {composed(writer.done()), form};
    }

    // A part of a text whose evidence says it is UTF-8 throughout.
    Text asUtf8(const unsigned char* p, const unsigned char* end) const {
        Evidence own(evidence_.set_);
        bool sequences = false;
        QString text = gather(p, end, own, sequences);
        const Form form = sequences ? (own.strays_ ? Form::Mixed : Form::Utf8)
                                    : (own.strays_ ? Form::ByteSet : Form::Ascii);
        return {composed(std::move(text)), form};
    }

    static Evidence evidenceOf(QByteArrayView whole, ByteSet set) {
        Evidence evidence(set);
        const auto* begin = reinterpret_cast<const unsigned char*>(whole.data());
        evidence.marked_ = whole.startsWith("\xEF\xBB\xBF");
        bool sequences = false;
        const QString utf8 = gather(begin, begin + whole.size(), evidence, sequences);
        evidence.utf8Throughout_ =
            sequences && !evidence.strays_ && Reader(evidence).onlyUtf8(utf8);
        return evidence;
    }

    // A whole text: read as UTF-8 on the way to its evidence, which that reading often ends.
    static Text whole(QByteArrayView bytes, ByteSet set) {
        const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = begin + bytes.size();
        Evidence evidence(set);
        evidence.marked_ = bytes.startsWith("\xEF\xBB\xBF");
        bool sequences = false;
        QString utf8 = gather(begin, end, evidence, sequences);
        if (!sequences)
            return {composed(std::move(utf8)), evidence.strays_ ? Form::ByteSet : Form::Ascii};
        Reader reader(evidence);
        if (evidence.marked_ || (!evidence.strays_ && reader.onlyUtf8(utf8)))
            return {composed(std::move(utf8)), evidence.strays_ ? Form::Mixed : Form::Utf8};
        return reader.decide(begin, end, std::move(utf8));
    }

    Text part(QByteArrayView bytes) {
        const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = begin + bytes.size();
        if (evidence_.marked_ || evidence_.utf8Throughout_) return asUtf8(begin, end);
        return decide(begin, end);
    }

private:
    static constexpr std::uint8_t kUtf8 = 0;
    static constexpr std::uint8_t kSet = 1;
    static constexpr int kImpossible = 1 << 28;

    int costOf(State& s, const Trait& t) const {
        int rarity = t.rarity;
        if (t.kind == Class::Foreign && !t.sign && evidence_.scripts_.test(t.script)) rarity = 1;
        const int cost = between(s, t) + rarity;
        s = after(s, t);
        return cost;
    }

    // The cost of one reading of a unit from s on; s becomes the state after it.
    int readingCost(State& s, const Unit& u, std::uint8_t reading) const {
        if (reading == kUtf8) return costOf(s, traitOf(u.code));
        int cost = u.sequence ? margin() : 0;
        const SetBytes& bytes = bytesOf(evidence_.set_);
        for (qsizetype i = 0; i < u.length; ++i) cost += costOf(s, bytes.traits[u.p[i]]);
        return cost;
    }

    int margin() const { return evidence_.strays_ ? 0 : kMarginWithoutStrays; }

    // How much less likely the single-byte reading of a character read as UTF-8 is.
    int setLess(char32_t code, const State& before, const Trait& following) const {
        unsigned char bytes[4];
        const qsizetype length = encoded(code, bytes);
        if (!setReads(bytes, length, evidence_.set_)) return kImpossible;
        State u = before;
        const int utf8 = costOf(u, traitOf(code)) + between(u, following);
        State s = before;
        int set = 0;
        for (qsizetype i = 0; i < length; ++i)
            set += costOf(s, traitOf(inSet(bytes[i], evidence_.set_)));
        set += between(s, following);
        return set - utf8;
    }

    static qsizetype encoded(char32_t code, unsigned char* bytes) {
        if (code < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            return 2;
        }
        if (code < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            return 3;
        }
        bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 4;
    }

    // The likeliest readings of the run's units, weighed together: for each unit and reading, the
    // cheapest way there; then back from the cheapest end. Linear in the run.
    void choose(const State& start, const Trait& following) {
        struct Path {
            int cost = kImpossible;
            State state;
        };
        std::array<Path, 2> paths{Path{0, start}, Path{}};
        from_.resize(units_.size());
        for (std::size_t k = 0; k < units_.size(); ++k) {
            const Unit& u = units_[k];
            std::array<Path, 2> next{};
            for (const std::uint8_t reading : {kUtf8, kSet}) {
                if (reading == kUtf8 && !u.sequence) continue;
                if (reading == kSet && u.sequence && !setReads(u.p, u.length, evidence_.set_))
                    continue;
                for (const std::uint8_t before : {kUtf8, kSet}) {
                    if (paths[before].cost >= kImpossible) continue;
                    State s = paths[before].state;
                    // A tool writes a word in one set: a change of set inside a run of high bytes
                    // is itself unlikely.
                    const int change = k > 0 && before != reading ? kSetChange : 0;
                    const int cost = paths[before].cost + change + readingCost(s, u, reading);
                    if (cost < next[reading].cost) {
                        next[reading] = Path{cost, s};
                        from_[k][reading] = before;
                    }
                }
            }
            // Only differences count: kept small however long the run.
            const int least = std::min(next[0].cost, next[1].cost);
            for (Path& path : next) {
                if (path.cost < kImpossible) path.cost -= least;
            }
            paths = next;
        }
        std::uint8_t reading = kUtf8;
        int best = kImpossible;
        for (const std::uint8_t last : {kUtf8, kSet}) {
            if (paths[last].cost >= kImpossible) continue;
            const int cost = paths[last].cost + between(paths[last].state, following);
            if (cost < best) {
                best = cost;
                reading = last;
            }
        }
        choices_.resize(units_.size());
        for (std::size_t k = units_.size(); k-- > 0;) {
            choices_[k] = reading;
            reading = from_[k][reading];
        }
    }

    const Evidence& evidence_;
    std::vector<Unit> units_;
    std::vector<std::array<std::uint8_t, 2>> from_;
    std::vector<std::uint8_t> choices_;
};

}  // namespace OutsideText

OutsideText::Evidence OutsideText::Evidence::of(QByteArrayView whole, ByteSet set) {
    return Reader::evidenceOf(whole, set);
}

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
    return Reader::whole(bytes, set);
}

OutsideText::Text OutsideText::read(QByteArrayView part, const Evidence& whole) {
    return Reader(whole).part(part);
}
