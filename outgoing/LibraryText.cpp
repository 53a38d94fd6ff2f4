#include "outgoing/LibraryText.h"

#include <QByteArrayView>
#include <array>

#include "app/Charset.h"

namespace {

// Mac OS Roman characters that Windows-1252 lacks but plain letters write out faithfully.
struct SpelledOut {
    char mac;
    const char* letters;
    const char* utf8;
};
constexpr std::array<SpelledOut, 5> kSpelledOut{{
    {'\xB2', "<=", "\xE2\x89\xA4"},  // ≤
    {'\xB3', ">=", "\xE2\x89\xA5"},  // ≥
    {'\xDA', "/", "\xE2\x81\x84"},   // fraction slash
    {'\xDE', "fi", "\xEF\xAC\x81"},  // ligature fi
    {'\xDF', "fl", "\xEF\xAC\x82"},  // ligature fl
}};

const SpelledOut* spelledOut(char c) {
    for (const SpelledOut& s : kSpelledOut) {
        if (s.mac == c) return &s;
    }
    return nullptr;
}

// The first Mac OS Roman character of text that Windows-1252 lacks, in UTF-8.
QByteArray firstUnconvertible(const QByteArray& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) continue;
        const QByteArray one(1, c);
        if (Charset::convert(one, Charset::kMacRoman, Charset::kWindows1252)) continue;
        return Charset::convert(one, Charset::kMacRoman, Charset::kUtf8).value_or(one);
    }
    return {};
}

LibraryText::Conversion macRomanToLibrary(const QByteArray& mac) {
    LibraryText::Conversion conversion;
    QByteArray text;
    text.reserve(mac.size());
    for (const char c : mac) {
        const SpelledOut* s = spelledOut(c);
        if (!s) {
            text += c;
            continue;
        }
        text += s->letters;
        if (!conversion.spelledOut.contains(s->utf8))
            conversion.spelledOut +=
                (conversion.spelledOut.isEmpty() ? "" : " ") + QByteArray(s->utf8);
    }
    conversion.text = Charset::convert(text, Charset::kMacRoman, Charset::kWindows1252);
    if (!conversion.text) {
        conversion.unconvertible = firstUnconvertible(text);
        conversion.spelledOut.clear();
        return conversion;
    }
    conversion.text->replace("\r\n", "\n");
    conversion.text->replace('\r', '\n');
    return conversion;
}

// The labels of the HPRIM result text, as the library writes them and in Windows-1252.
constexpr QByteArrayView kHeadingUtf8 = "[En-t\xC3\xAAte]\n";
constexpr QByteArrayView kHeading1252 = "[En-t\xEAte]\n";
constexpr QByteArrayView kDoctorUtf8 =
    "\nM\xC3\xA9"
    "decin = ";
constexpr QByteArrayView kDoctor1252 =
    "\nM\xE9"
    "decin = ";
constexpr QByteArrayView kText = "\n\n[Texte]";
// The header never reaches this far: labels, three fields of 40 bytes, code, date and time.
constexpr qsizetype kHeaderLimit = 512;

bool isDoctorChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '.' || c == '_' || c == '?';
}

// Reads the fixed-form bytes of pattern at p ('9' stands for a digit, '-' for an optional sign);
// the position after them, or -1.
qsizetype readForm(const QByteArray& text, qsizetype p, QByteArrayView pattern) {
    for (const char f : pattern) {
        if (p >= text.size()) return -1;
        const char c = text[p];
        if (f == '9') {
            if (c < '0' || c > '9') return -1;
        } else if (f == '-') {
            if (c == '-') ++p;
            while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
            continue;
        } else if (c != f) {
            return -1;
        }
        ++p;
    }
    return p;
}

struct HprimLayout {
    qsizetype doctorLabel = -1;  // the doctor's label
    qsizetype text = -1;         // the decoded text, right after "[Texte]"
};

// Where the doctor's label and the decoded text are. The laboratory's own fields may hold any
// bytes, so the doctor's line (whose field the library restricts) and the fixed lines after it
// are matched whole.
std::optional<HprimLayout> layoutOf(const QByteArray& result) {
    if (!result.startsWith(kHeadingUtf8)) return std::nullopt;
    for (qsizetype d = result.indexOf(kDoctorUtf8); d >= 0 && d < kHeaderLimit;
         d = result.indexOf(kDoctorUtf8, d + 1)) {
        qsizetype p = d + kDoctorUtf8.size();
        while (p < result.size() && isDoctorChar(result[p])) ++p;
        p = readForm(result, p, "\nASCII = -\nDate = 99/99/9999\nHeure = 99:99:99");
        if (p >= 0 && QByteArrayView(result).sliced(p).startsWith(kText))
            return HprimLayout{d, p + kText.size()};
    }
    return std::nullopt;
}

}  // namespace

LibraryText::Conversion LibraryText::fromDocument(const QByteArray& data, int accents) {
    if (accents == 1) return macRomanToLibrary(data);
    Conversion conversion;
    QByteArray text = data;
    conversion.text = text.replace("\r\n", "\n");
    return conversion;
}

LibraryText::Conversion LibraryText::fromHprimResult(const QByteArray& result) {
    const std::optional<HprimLayout> layout = layoutOf(result);
    // A result of another form is taken as decoded text throughout.
    if (!layout) return macRomanToLibrary(result);
    Conversion conversion = macRomanToLibrary(result.mid(layout->text));
    if (!conversion.text) return conversion;
    QByteArray header = result.left(layout->text);
    header.replace(layout->doctorLabel, kDoctorUtf8.size(), kDoctor1252.toByteArray());
    header.replace(0, kHeadingUtf8.size(), kHeading1252.toByteArray());
    conversion.text->prepend(header);
    return conversion;
}
