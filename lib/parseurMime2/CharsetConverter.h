// Turns UTF-8 or ISO-8859-2 text into single-byte ISO-8859-1 text for the MIME model. Characters
// that ISO-8859-1 cannot hold become 0xA1 (UTF-8) or a transliteration or "?" (ISO-8859-2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CharsetConverterCharset {
enum listeCharset : int32_t {
    UTF8 = 0,
    ISO8859_2 = 1,
};
}  // namespace CharsetConverterCharset

class CharsetConverter {
public:
    static constexpr int32_t kErrAllocation = -401;
    static constexpr int32_t kErrNoSource = -402;
    // What a malformed or unrepresentable UTF-8 sequence becomes.
    static constexpr char kReplacement = static_cast<char>(0xA1);

    CharsetConverter() = default;
    ~CharsetConverter() { destroy(); }
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    int32_t init();
    int32_t destroy();
    static int32_t myFree(std::optional<std::string>& buffer);

    // Keeps a copy of the zero-terminated text; a null text clears the source.
    int32_t setOrigine(const char* text);
    int32_t setOrigineCharset(CharsetConverterCharset::listeCharset charset);
    int32_t convert();
    int32_t getConvertedLenght(uint32_t& length) const;
    // Copies the converted text and its terminator; the destination holds the length plus one.
    int32_t getConverted(char* destination) const;

    // Converts the sequence whose lead byte is under the cursor and leaves the cursor on the last
    // byte taken. The text must be zero-terminated.
    static int32_t convertCharUT8ToIso8859_1(const char*& cursor, char& out);
    static int32_t convertCharISO8859_2ToIso8859_1(unsigned char in, char& out);

private:
    std::optional<std::string> origine_;
    std::optional<std::string> converted_;
    int32_t charset_ = -1;
};

// Converts a byte string that may hold zero bytes: each run between them is converted on its
// own and the zero bytes are kept. Throws std::bad_alloc when memory runs out.
std::string convertRunsToLatin1(const std::string& text,
                                CharsetConverterCharset::listeCharset charset);
