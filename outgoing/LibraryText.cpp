#include "outgoing/LibraryText.h"

#include <QByteArrayView>
#include <QString>

#include "app/Charset.h"
#include "app/LineEnds.h"
#include "app/OutsideText.h"

using namespace Qt::StringLiterals;

namespace {

// The library's own Mac OS Roman text (an HPRIM result's decoded part), its line ends made LF.
QString macRomanText(const QByteArray& mac) {
    return LineEnds::toLf(Charset::fromMacRoman(mac));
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
    const OutsideText::Text read = OutsideText::read(data, OutsideText::byteSetOf(accents));
    Conversion conversion = LibraryCharacters::fromText(LineEnds::toLf(read.text));
    conversion.strayBytes = read.form == OutsideText::Form::Mixed;
    return conversion;
}

LibraryText::ClearText LibraryText::clearText(const QByteArray& data, int accents) {
    const OutsideText::Text read = OutsideText::read(data, OutsideText::byteSetOf(accents));
    if (read.form == OutsideText::Form::Ascii || read.form == OutsideText::Form::ByteSet)
        return {data, accents == 1 ? "macintosh" : "windows-1252"};
    return {read.text.toUtf8(), "utf-8"};
}

LibraryText::Conversion LibraryText::fromHprimResult(const QByteArray& result) {
    const std::optional<HprimLayout> layout = layoutOf(result);
    // A result of another form is taken as decoded text throughout.
    if (!layout) return LibraryCharacters::fromText(macRomanText(result));
    // The labels in Windows-1252 like the laboratory's own fields around them.
    QByteArray header = result.left(layout->text);
    header.replace(layout->doctorLabel, kDoctorUtf8.size(), kDoctor1252.toByteArray());
    header.replace(0, kHeadingUtf8.size(), kHeading1252.toByteArray());
    return LibraryCharacters::fromText(Charset::fromWindows1252(header) +
                                       macRomanText(result.mid(layout->text)));
}
