#include "app/LibraryCharacters.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QHash>
#include <QList>
#include <QString>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "app/Charset.h"

namespace {

// The Windows-1252 bytes the library's filter does not give back: the five the set leaves
// undefined, the no-break space and the characters Mac OS Roman holds at another code or not at
// all, and the two single quotes it makes apostrophes (tests/app/LibraryCharacters_test.cpp runs
// every byte through both filter tables against this list).
constexpr std::array<unsigned char, 24> kFilterChanges{
    0x81, 0x82, 0x84, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x95, 0x98,
    0x9A, 0x9D, 0x9E, 0xA0, 0xA4, 0xA6, 0xAA, 0xAF, 0xB4, 0xBE, 0xD0, 0xDD,
};

// The wire byte of every character of the Basic Multilingual Plane, 0 for none (read by table:
// a document's every character asks).
const std::array<unsigned char, 0x10000>& wireBytes() {
    static const auto table = [] {
        auto bytes = std::make_unique<std::array<unsigned char, 0x10000>>();
        bytes->fill(0);
        for (unsigned b = 0x80; b < 0x100; ++b) {
            if (std::find(kFilterChanges.begin(), kFilterChanges.end(), b) != kFilterChanges.end())
                continue;
            (*bytes)[Charset::windows1252Character(static_cast<unsigned char>(b))] =
                static_cast<unsigned char>(b);
        }
        return bytes;
    }();
    return *table;
}

// The signs the transliteration to ASCII leaves as they are, in their usual ASCII form; the
// undefined bytes' controls as "?"; marks and format characters with nothing to write go.
constexpr char16_t kRules[] =
    u"\\u2265 > '>=' ;"
    u"\\u2264 > '<=' ;"
    u"\\u2022 > '-' ;"
    u"\\u00A6 > '|' ;"
    u"\\u00AF > '-' ;"
    u"\\u00B4 > \\' ;"
    u"\\u00A4 > '?' ;"
    u"[\\u0080-\\u009F] > '?' ;"
    u"[[:Mn:][:Cf:]] > ;"
    u"::Any-Latin ;"
    u"::Latin-ASCII ;";

QString qt(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString icuText(QStringView text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString ofCharacter(char32_t character) {
    return QString::fromUcs4(&character, 1);
}

// The wire bytes of text, or nothing when a character of it has none.
std::optional<QByteArray> onWire(QStringView text) {
    QByteArray bytes;
    for (const char32_t c : text.toUcs4()) {
        const std::optional<char> b = LibraryCharacters::wireByte(c);
        if (!b) return std::nullopt;
        bytes += *b;
    }
    return bytes;
}

class PlainForms {
public:
    static PlainForms& instance() {
        static PlainForms forms;
        return forms;
    }

    std::optional<LibraryCharacters::PlainForm> of(char32_t character) {
        const std::lock_guard lock(mutex_);
        const auto found = known_.constFind(character);
        if (found != known_.cend()) return *found;
        const std::optional<LibraryCharacters::PlainForm> form = find(character);
        known_.insert(character, form);
        return form;
    }

private:
    PlainForms() {
        UErrorCode status = U_ZERO_ERROR;
        nfkc_ = icu::Normalizer2::getNFKCInstance(status);
        if (U_FAILURE(status)) nfkc_ = nullptr;
        // The wire characters whose compatibility form differs, by that form ("μ" finds "µ").
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const char16_t c = Charset::windows1252Character(static_cast<unsigned char>(b));
            if (!LibraryCharacters::wireByte(c)) continue;
            const QString key = compatible(QString(QChar(c)));
            if (key != QString(QChar(c))) equivalents_.insert(key, static_cast<char>(b));
        }
    }

    QString compatible(const QString& text) const {
        if (!nfkc_) return text;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString normal = nfkc_->normalize(icuText(text), status);
        return U_FAILURE(status) ? text : qt(normal);
    }

    icu::Transliterator* transliterator() {
        if (!transliterator_) {
            UParseError where{};
            UErrorCode status = U_ZERO_ERROR;
            transliterator_.reset(icu::Transliterator::createFromRules(
                "morvella-plain", icu::UnicodeString(kRules), UTRANS_FORWARD, where, status));
            if (U_FAILURE(status)) transliterator_.reset();
        }
        return transliterator_.get();
    }

    std::optional<LibraryCharacters::PlainForm> find(char32_t character) {
        if (character == U'\u2018' || character == U'\u2019')
            return LibraryCharacters::PlainForm{"'", false};
        const QString text = ofCharacter(character);
        const QString compat = compatible(text);
        if (compat != text) {
            if (const std::optional<QByteArray> bytes = onWire(compat))
                return LibraryCharacters::PlainForm{*bytes};
        }
        const auto same = equivalents_.constFind(compat);
        if (same != equivalents_.cend()) return LibraryCharacters::PlainForm{QByteArray(1, *same)};
        icu::Transliterator* latin = transliterator();
        if (!latin) return std::nullopt;
        icu::UnicodeString plain = icuText(text);
        latin->transliterate(plain);
        const QString written = qt(plain);
        if (written == text) return std::nullopt;
        const QChar::Category category = QChar::category(character);
        const bool mayGo = category == QChar::Mark_NonSpacing || category == QChar::Other_Format;
        if (written.isEmpty() && !mayGo) return std::nullopt;
        const std::optional<QByteArray> bytes = onWire(written);
        if (!bytes) return std::nullopt;
        return LibraryCharacters::PlainForm{*bytes};
    }

    std::mutex mutex_;
    QHash<char32_t, std::optional<LibraryCharacters::PlainForm>> known_;
    QHash<QString, char> equivalents_;
    const icu::Normalizer2* nfkc_ = nullptr;
    std::unique_ptr<icu::Transliterator> transliterator_;
};

class Writer {
public:
    explicit Writer(qsizetype size) { text_.reserve(size); }

    void plain(char32_t character, const LibraryCharacters::PlainForm& form) {
        QByteArrayView written = form.text;
        // A form that stands apart ("1¾" is "1 3/4") takes no second blank.
        if (written.startsWith(' ') && (text_.isEmpty() || text_.back() == ' ' || text_.back() == '\n'))
            written = written.sliced(1);
        text_ += written;
        if (form.said) name(character);
    }
    void byte(char b) { text_ += b; }
    void raisedOrLowered(const QByteArray& written, const QList<char32_t>& characters) {
        text_ += written;
        for (const char32_t c : characters) {
            if (!LibraryCharacters::wireByte(c)) name(c);
        }
    }
    void questionMark(char32_t character) {
        text_ += '?';
        name(character);
    }

    LibraryCharacters::Conversion done() {
        QByteArray spelledOut;
        for (const char32_t c : named_)
            spelledOut += (spelledOut.isEmpty() ? "" : " ") + LibraryCharacters::shown(c);
        return {std::move(text_), {}, spelledOut};
    }

private:
    void name(char32_t character) {
        if (!named_.contains(character)) named_ << character;
    }

    QByteArray text_;
    QList<char32_t> named_;
};

// Where a character stands beside its base: superscripts and subscripts are written in their
// compatibility form, a plain digit or sign, which beside the base reads as another number
// ("10⁹" as "109"). The ordinal indicators ª º are letters of their own.
enum class Position { Inline, Raised, Lowered };

Position positionOf(char32_t character) {
    if (character < 0xB2) return Position::Inline;
    const auto type =
        u_getIntPropertyValue(static_cast<UChar32>(character), UCHAR_DECOMPOSITION_TYPE);
    if (type != U_DT_SUPER && type != U_DT_SUB) return Position::Inline;
    if (u_charType(static_cast<UChar32>(character)) == U_OTHER_LETTER) return Position::Inline;
    return type == U_DT_SUPER ? Position::Raised : Position::Lowered;
}

// A run of raised letters alone is an abbreviation's or an ordinal's ("Mᵐᵉ", "1ᵉʳ", "2ⁿᵈ"):
// letters, written inline. With a digit or a sign among them they are an exponent ("x⁽ⁿ⁾"), and
// so are the letters of the mathematical superscripts and subscripts alone ("2ⁿ", "xⁱ", "aₙ"):
// no abbreviation is written with those only.
bool lettersOnly(const QList<char32_t>& run) {
    const auto mathematical = [](char32_t c) { return c >= 0x2070 && c <= 0x209F; };
    return std::all_of(run.begin(), run.end(),
                       [](char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }) &&
           !std::all_of(run.begin(), run.end(), mathematical);
}

char32_t characterAt(QStringView text, qsizetype i, qsizetype& units) {
    units = 1;
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    }
    return text[i].unicode();
}

// The characters of a run of raised or lowered characters from i on.
QList<char32_t> runAt(QStringView text, qsizetype i, Position position) {
    QList<char32_t> run;
    qsizetype units = 0;
    for (; i < text.size(); i += units) {
        const char32_t c = characterAt(text, i, units);
        if (positionOf(c) != position) break;
        run << c;
    }
    return run;
}

// A run as the filter carries it: its own bytes where it has them all ("m²"), else an explicit
// exponent ("10^9", "10^-3") or index ("pCO_2"); nothing when a character of it has no form.
std::optional<QByteArray> writtenRun(const QList<char32_t>& run, Position position) {
    QByteArray bytes;
    for (const char32_t c : run) {
        const std::optional<char> b = LibraryCharacters::wireByte(c);
        if (!b) break;
        bytes += *b;
    }
    if (bytes.size() == run.size()) return bytes;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    QByteArray written(1, position == Position::Raised ? '^' : '_');
    for (const char32_t c : run) {
        const icu::UnicodeString compat =
            nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
        if (U_FAILURE(status)) return std::nullopt;
        for (int32_t k = 0; k < compat.length(); k = compat.moveIndex32(k, 1)) {
            const char32_t plain = static_cast<char32_t>(compat.char32At(k));
            if (const std::optional<char> b = LibraryCharacters::wireByte(plain)) {
                written += *b;
            } else if (const auto form = LibraryCharacters::plainFormOf(plain)) {
                written += form->text;
            } else {
                return std::nullopt;
            }
        }
    }
    return written;
}

}  // namespace

std::optional<char> LibraryCharacters::wireByte(char32_t character) {
    if (character < 0x80) return static_cast<char>(character);
    if (character > 0xFFFF) return std::nullopt;
    const unsigned char b = wireBytes()[character];
    if (b == 0) return std::nullopt;
    return static_cast<char>(b);
}

std::optional<LibraryCharacters::PlainForm> LibraryCharacters::plainFormOf(char32_t character) {
    return PlainForms::instance().of(character);
}

QByteArray LibraryCharacters::shown(char32_t character) {
    const QChar::Category category = QChar::category(character);
    if (QChar::isSpace(character) || category == QChar::Other_Control ||
        category == QChar::Other_Format || category == QChar::Mark_NonSpacing ||
        category == QChar::Separator_Space)
        return "U+" + QByteArray::number(static_cast<uint>(character), 16)
                          .toUpper()
                          .rightJustified(4, '0');
    return ofCharacter(character).toUtf8();
}

LibraryCharacters::Conversion LibraryCharacters::fromText(QStringView text, Missing missing) {
    Writer writer(text.size());
    qsizetype units = 1;
    for (qsizetype i = 0; i < text.size(); i += units) {
        const char32_t c = characterAt(text, i, units);
        if (c < 0x80) {
            writer.byte(static_cast<char>(c));
            continue;
        }
        const std::optional<char> b = wireByte(c);
        const bool superscriptByte = c == 0xB2 || c == 0xB3 || c == 0xB9;
        const Position position = b && !superscriptByte ? Position::Inline : positionOf(c);
        if (position != Position::Inline) {
            const QList<char32_t> run = runAt(text, i, position);
            if (lettersOnly(run)) {
                if (const std::optional<PlainForm> form = plainFormOf(c)) {
                    writer.plain(c, *form);
                } else if (missing == Missing::QuestionMark) {
                    writer.questionMark(c);
                } else {
                    return {std::nullopt, shown(c), {}};
                }
                continue;
            }
            const std::optional<QByteArray> written = writtenRun(run, position);
            if (written) {
                writer.raisedOrLowered(*written, run);
            } else if (missing == Missing::QuestionMark) {
                for (const char32_t r : run) writer.questionMark(r);
            } else {
                return {std::nullopt, shown(c), {}};
            }
            units = 0;
            for (const char32_t r : run) units += QChar::requiresSurrogates(r) ? 2 : 1;
        } else if (b) {
            writer.byte(*b);
        } else if (const std::optional<PlainForm> form = plainFormOf(c)) {
            writer.plain(c, *form);
        } else if (missing == Missing::QuestionMark) {
            writer.questionMark(c);
        } else {
            return {std::nullopt, shown(c), {}};
        }
    }
    return writer.done();
}

void LibraryCharacters::addSpelledOut(QByteArray& list, const QByteArray& more) {
    for (const QByteArray& item : more.split(' ')) {
        if (item.isEmpty() || list.split(' ').contains(item)) continue;
        if (!list.isEmpty()) list += ' ';
        list += item;
    }
}
