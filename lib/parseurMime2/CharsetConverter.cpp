/*
 * Converts text to ISO-8859-1, one output byte per character, so the result is never longer than
 * the source. A caller sets the source and its charset, calls convert(), then asks for the length
 * and has the text copied into a buffer of that length plus one. The source is a zero-terminated
 * string; convertRunsToLatin1() builds on that sequence for byte strings with zero bytes inside,
 * using one converter per run. An absent text and an empty one are kept apart, since converting
 * without a source is an error.
 */
#include "CharsetConverter.h"

#include <array>
#include <cstring>
#include <new>

namespace {

// A zero byte gives false, and the sequence walk in convertCharUT8ToIso8859_1() relies on that to
// stop at the terminator.
bool isContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// ISO-8859-2 0xA0..0xFF to ISO-8859-1: characters ISO-8859-1 holds at the same code keep it,
// most others lose their accent, a few become "?".
constexpr std::array<unsigned char, 96> kIso8859_2High = {
    // A0
    0xA0,
    0x41,
    0x3F,
    0x4C,
    0xA4,
    0x4C,
    0x53,
    0xA7,
    0xA8,
    0x53,
    0x53,
    0x54,
    0x5A,
    0x20,
    0x5A,
    0x5A,
    // B0
    0xB0,
    0x61,
    0x3F,
    0x3F,
    0xB4,
    0x3F,
    0x73,
    0x3F,
    0xB8,
    0x53,
    0x53,
    0x74,
    0x7A,
    0x22,
    0x7A,
    0x7A,
    // C0
    0x52,
    0xC1,
    0xC2,
    0x41,
    0xC4,
    0x4C,
    0x43,
    0xC7,
    0x43,
    0xC9,
    0x45,
    0xCB,
    0x45,
    0xCD,
    0xCE,
    0x44,
    // D0
    0xD0,
    0xD1,
    0x4E,
    0xD3,
    0xD4,
    0xD5,
    0xD6,
    0xD7,
    0x52,
    0x55,
    0xDA,
    0x55,
    0xDC,
    0xDD,
    0x7D,
    0xDF,
    // E0
    0x72,
    0xE1,
    0xE2,
    0x61,
    0xE4,
    0x6C,
    0x63,
    0xE7,
    0x63,
    0xE9,
    0x65,
    0xEB,
    0x65,
    0xED,
    0xEE,
    0x64,
    // F0
    0x64,
    0x6E,
    0x6E,
    0xF3,
    0xF4,
    0xF5,
    0xF6,
    0xF7,
    0x72,
    0x75,
    0xFA,
    0x75,
    0xFC,
    0xFD,
    0x74,
    0x3F,
};

std::string convertUtf8(const std::string& source) {
    std::string out;
    out.reserve(source.size());
    // Stops at the first zero byte; setOrigine() stores none. The increment steps past the last
    // byte of a sequence, where the conversion call leaves the cursor.
    for (const char* cursor = source.c_str(); *cursor != '\0'; ++cursor) {
        // ASCII is copied, and so is a stray continuation byte (0x80 to 0xBF) that follows no lead
        // byte.
        if (static_cast<unsigned char>(*cursor) < 0xC0) {
            out.push_back(*cursor);
            continue;
        }
        char converted = 0;
        CharsetConverter::convertCharUT8ToIso8859_1(cursor, converted);
        out.push_back(converted);
    }
    return out;
}

std::string convertIso8859_2(const std::string& source) {
    std::string out;
    out.reserve(source.size());
    for (const char c : source) {
        // Bytes 0x7F to 0xA0 go through the call below, which returns them unchanged too.
        if (static_cast<unsigned char>(c) < 0x7F) {
            out.push_back(c);
            continue;
        }
        char converted = 0;
        CharsetConverter::convertCharISO8859_2ToIso8859_1(static_cast<unsigned char>(c), converted);
        out.push_back(converted);
    }
    return out;
}

}  // namespace

// Leaves charset_ as it was, so a converter used again keeps its last charset.
int32_t CharsetConverter::init() {
    origine_.reset();
    converted_.reset();
    return 0;
}

int32_t CharsetConverter::destroy() {
    myFree(origine_);
    myFree(converted_);
    return 0;
}

int32_t CharsetConverter::myFree(std::optional<std::string>& buffer) {
    buffer.reset();
    return 0;
}

int32_t CharsetConverter::setOrigine(const char* text) {
    // The old source goes first: after a null text or a failed allocation, convert() reports
    // kErrNoSource rather than converting the earlier text. An earlier result stays readable until
    // the next convert().
    myFree(origine_);
    if (text == nullptr) return 0;
    try {
        origine_.emplace(text);
    } catch (const std::bad_alloc&) {
        return kErrAllocation;
    }
    return 0;
}

int32_t CharsetConverter::setOrigineCharset(CharsetConverterCharset::listeCharset charset) {
    charset_ = charset;
    return 0;
}

int32_t CharsetConverter::convert() {
    if (!origine_) return kErrNoSource;
    try {
        switch (charset_) {
            case CharsetConverterCharset::UTF8:
                converted_ = convertUtf8(*origine_);
                break;
            case CharsetConverterCharset::ISO8859_2:
                converted_ = convertIso8859_2(*origine_);
                break;
            // An unknown charset, including the initial -1, copies the text unchanged.
            default:
                converted_ = *origine_;
                break;
        }
    } catch (const std::bad_alloc&) {
        // No result is left, so the length then reads 0 instead of that of an earlier conversion.
        converted_.reset();
        return kErrAllocation;
    }
    return 0;
}

int32_t CharsetConverter::getConvertedLenght(uint32_t& length) const {
    length = converted_ ? static_cast<uint32_t>(converted_->size()) : 0;
    return 0;
}

int32_t CharsetConverter::getConverted(char* destination) const {
    if (destination == nullptr) return 0;
    const std::string empty;
    const std::string& text = converted_ ? *converted_ : empty;
    // The extra byte is the terminator; without a result, a lone zero byte is written.
    std::memcpy(destination, text.c_str(), text.size() + 1);
    return 0;
}

int32_t CharsetConverter::convertCharUT8ToIso8859_1(const char*& cursor, char& out) {
    const auto lead = static_cast<uint32_t>(static_cast<unsigned char>(cursor[0]));
    uint32_t continuation[3] = {0, 0, 0};
    int taken = 0;
    // The terminator is not a continuation byte, so the walk never passes the end of the text.
    while (taken < 3 && isContinuation(static_cast<unsigned char>(cursor[taken + 1]))) {
        continuation[taken] = static_cast<unsigned char>(cursor[taken + 1]);
        ++taken;
    }
    // The number of continuation bytes, not the lead byte, decides the length.
    uint32_t value = 0;
    // The constant cancels the marker bits of both bytes (0xC0 shifted by 6, and 0x80). "é" is
    // 0xC3 0xA9: 0x30C0 ^ 0xA9 ^ 0x3080 = 0xE9.
    if (taken == 1) value = (lead << 6) ^ continuation[0] ^ 0x3080;
    // The same for three bytes: "€" (0xE2 0x82 0xAC) gives 0x20AC, too large for one byte, so it
    // is replaced below.
    if (taken == 2) value = (lead << 12) ^ (continuation[0] << 6) ^ continuation[1] ^ 0xE2080;
    // With no continuation byte, or with three, value is still 0 and the whole sequence becomes
    // one replacement byte. Results below 0xA0, such as an ASCII letter written in two bytes, are
    // replaced too.
    out = (value >= 0xA0 && value <= 0xFF) ? static_cast<char>(value) : kReplacement;
    cursor += taken;
    return 0;
}

int32_t CharsetConverter::convertCharISO8859_2ToIso8859_1(unsigned char in, char& out) {
    // The highest index is 0xFF - 0xA0 = 95, the last of the 96 entries.
    out = static_cast<char>(in <= 0xA0 ? in : kIso8859_2High[in - 0xA0]);
    return 0;
}

std::string convertRunsToLatin1(const std::string& text,
                                CharsetConverterCharset::listeCharset charset) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // "<=" lets an empty run at the very end through; start = zero + 1 then passes the size and
    // ends the loop.
    while (start <= text.size()) {
        std::size_t zero = text.find('\0', start);
        if (zero == std::string::npos) zero = text.size();
        CharsetConverter converter;
        converter.setOrigineCharset(charset);
        if (converter.setOrigine(text.substr(start, zero - start).c_str()) != 0 ||
            converter.convert() != 0) {
            throw std::bad_alloc();
        }
        std::uint32_t length = 0;
        converter.getConvertedLenght(length);
        const std::size_t at = out.size();
        // Room for the terminator that getConverted() writes; the second resize takes it off
        // again.
        out.resize(at + length + 1);
        converter.getConverted(out.data() + at);
        out.resize(at + length);
        // Only a zero byte really found is put back, not the end of the text: "a", zero, "b" keeps
        // its single zero.
        if (zero < text.size()) out += '\0';
        start = zero + 1;
    }
    return out;
}
