#include "app/Charset.h"

#include <iconv.h>

#include <QHash>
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

QString Charset::fromWindows1252(const QByteArray& bytes) {
    return decode(bytes, windows1252());
}

QString Charset::fromMacRoman(const QByteArray& bytes) {
    return decode(bytes, macRoman());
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
