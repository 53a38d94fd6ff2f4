#include "app/Charset.h"

#include <iconv.h>

#include <QHash>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

class Converter {
public:
    Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<QByteArray> Charset::convert(const QByteArray& text, const char* from,
                                           const char* to) {
    Converter converter(from, to);
    if (!converter.valid()) return std::nullopt;
    QByteArray out(text.size() * 4 + 16, Qt::Uninitialized);
    QByteArray in = text;
    char* inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        if (iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            continue;
        if (errno != E2BIG) return std::nullopt;
        const qsizetype used = outPtr - out.data();
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = static_cast<size_t>(out.size() - used);
    }
    out.truncate(outPtr - out.data());
    return out;
}

namespace {

// Bytes of the UTF-8 character that starts with lead (a valid sequence, as iconv writes it).
qsizetype utf8Length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Runs converter over text; at a byte or character it cannot take, stuck(position, out) says
// what to write for it and how many input bytes it stands for. False when the converter failed
// otherwise.
template <typename Stuck>
bool convertAround(const Converter& converter, const QByteArray& text, QByteArray& out,
                   Stuck stuck) {
    QByteArray in = text;
    char* inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    QByteArray chunk(4096, Qt::Uninitialized);
    while (inLeft > 0) {
        char* outPtr = chunk.data();
        size_t outLeft = static_cast<size_t>(chunk.size());
        const size_t done = iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(chunk.constData(), outPtr - chunk.data());
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) return false;
        const qsizetype skipped = stuck(inPtr - in.data(), out);
        inPtr += skipped;
        inLeft -= static_cast<size_t>(skipped);
        // Back to the initial shift state before the next character.
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

// Both sets hold characters of the Basic Multilingual Plane only: one UTF-16 unit per byte.
using ByteCharacters = std::array<char16_t, 256>;

// One iconv call per byte, once: the documents are then read by table, however long.
ByteCharacters charactersOf(const char* set) {
    ByteCharacters table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
        const std::optional<QByteArray> utf8 =
            Charset::convert(QByteArray(1, static_cast<char>(b)), set, Charset::kUtf8);
        const QString one = utf8 ? QString::fromUtf8(*utf8) : QString();
        table[b] = one.size() == 1 ? one.front().unicode() : static_cast<char16_t>(b);
    }
    return table;
}

const ByteCharacters& windows1252() {
    static const ByteCharacters table = charactersOf(Charset::kWindows1252);
    return table;
}

const ByteCharacters& macRoman() {
    static const ByteCharacters table = charactersOf(Charset::kMacRoman);
    return table;
}

QString decode(const QByteArray& bytes, const ByteCharacters& table) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) *out++ = QChar(table[static_cast<unsigned char>(byte)]);
    return text;
}

}  // namespace

std::optional<Charset::Readable> Charset::convertReadable(const QByteArray& text, const char* from,
                                                          const char* to) {
    Converter decoder(from, kUtf8);
    Converter encoder(kUtf8, to);
    const QByteArray approximating = QByteArray(to) + "//TRANSLIT";
    if (!decoder.valid() || !encoder.valid()) return std::nullopt;
    Readable r;
    QByteArray utf8;
    const bool decoded = convertAround(decoder, text, utf8, [&r](qsizetype, QByteArray& out) {
        out += kUnreadable;
        ++r.unreadable;
        return qsizetype(1);
    });
    if (!decoded) return std::nullopt;
    const bool encoded = convertAround(encoder, utf8, r.text, [&](qsizetype at, QByteArray& out) {
        const qsizetype length =
            std::min(utf8Length(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
        const QByteArray character = utf8.mid(at, length);
        const std::optional<QByteArray> near = convert(character, kUtf8, approximating.constData());
        if (near && !near->isEmpty() && *near != QByteArray(1, kUnreadable)) {
            out += *near;
        } else {
            out += kUnreadable;
            ++r.unreadable;
        }
        return length;
    });
    if (!encoded) return std::nullopt;
    return r;
}

QString Charset::fromWindows1252(const QByteArray& bytes) {
    return decode(bytes, windows1252());
}

QString Charset::fromMacRoman(const QByteArray& bytes) {
    return decode(bytes, macRoman());
}

char16_t Charset::windows1252Character(unsigned char byte) {
    return windows1252()[byte];
}

char16_t Charset::macRomanCharacter(unsigned char byte) {
    return macRoman()[byte];
}

std::optional<char> Charset::windows1252Byte(char32_t character) {
    static const QHash<char32_t, char> bytes = [] {
        QHash<char32_t, char> map;
        const ByteCharacters& table = windows1252();
        for (std::size_t b = 0; b < table.size(); ++b) map.insert(table[b], static_cast<char>(b));
        return map;
    }();
    const auto found = bytes.constFind(character);
    if (found == bytes.cend()) return std::nullopt;
    return *found;
}
