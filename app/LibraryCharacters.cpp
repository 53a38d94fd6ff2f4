#include "app/LibraryCharacters.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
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
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            writer.byte(static_cast<char>(c));
            continue;
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (const std::optional<char> b = wireByte(c)) {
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
