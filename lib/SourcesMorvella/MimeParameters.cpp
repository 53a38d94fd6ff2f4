#include "MimeParameters.h"

#include "MimeEncodedWords.h"
#include "MimeQuotedPrintable.h"
#include "MimeSearch.h"

#include <algorithm>
#include <map>

namespace {

// RFC 2231 continuations beyond this index are ignored.
constexpr int kMaxContinuations = 100;
constexpr std::size_t npos = std::string_view::npos;

bool isParameterStart(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char c = text[at - 1];
    return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Position of the first occurrence of key that starts a parameter, or npos.
std::size_t findParameter(std::string_view text, std::string_view key, std::size_t from = 0) {
    for (std::ptrdiff_t at = LongPosFrom(key, text, static_cast<std::ptrdiff_t>(from)); at >= 0;
         at = LongPosFrom(key, text, at + 1)) {
        if (isParameterStart(text, static_cast<std::size_t>(at)))
            return static_cast<std::size_t>(at);
    }
    return std::string_view::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A character of an RFC 2045 token (a parameter's name).
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == npos;
}

// Where a blank of the value is followed by another parameter ("name=") whose ";" is missing.
std::size_t nextParameterAt(std::string_view value) {
    for (std::size_t i = value.find_first_of(" \t"); i != npos; i = value.find_first_of(" \t", i)) {
        const std::size_t blank = i;
        while (i < value.size() && isBlank(value[i])) ++i;
        const std::size_t name = i;
        while (i < value.size() && isTokenChar(value[i])) ++i;
        if (i > name && i < value.size() && value[i] == '=') return blank;
    }
    return npos;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The value that starts at text[at]: quoted, or plain. Blanks before it are left out (an
// unfolded "name=" CR LF TAB "value" leaves one there).
std::string_view valueAt(std::string_view text, std::size_t at) {
    std::string_view rest = text.substr(std::min(at, text.size()));
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (rest.starts_with('"')) {
        // An unclosed quote runs to the end of its line.
        std::size_t close = rest.find('"', 1);
        if (close == npos) close = std::min(rest.find_first_of("\r\n"), rest.size());
        return rest.substr(1, close - 1);
    }
    // A plain value runs to ";" or the end of its field, so that a name written with spaces and
    // no quotes (Apple Mail's "filename=Compte rendu.pdf") keeps its extension.
    const std::string_view value = rest.substr(0, rest.find_first_of(";\r\n"));
    return trimmed(value.substr(0, nextParameterAt(value)));
}

std::string percentDecoded(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const int byte = value[i] == '%' && i + 2 < value.size()
                             ? GetDeciFromHex(value[i + 1], value[i + 2])
                             : -1;
        if (byte < 0) {
            out += value[i];
            continue;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

// One "name*..." section of a parameter: whether it is percent-encoded, and its value.
struct Section {
    bool encoded = false;
    std::string_view value;
};

// Reads the section whose "*" stands at text[star]; false when it is not one.
bool readSection(std::string_view text, std::size_t star, int& index, Section& section) {
    std::size_t i = star + 1;
    index = 0;
    bool numbered = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && index <= kMaxContinuations) {
        index = index * 10 + (text[i++] - '0');
        numbered = true;
    }
    section.encoded = !numbered || (i < text.size() && text[i] == '*');
    if (numbered && section.encoded) ++i;
    if (i >= text.size() || text[i] != '=' || index > kMaxContinuations) return false;
    section.value = valueAt(text, i + 1);
    return true;
}

}  // namespace

void ExtractGuillementToken(std::string_view text, std::string_view key, std::string& out) {
    const std::size_t at = findParameter(text, key);
    out =
        at == std::string_view::npos ? std::string() : std::string(valueAt(text, at + key.size()));
}

std::optional<std::string> extendedParameter(std::string_view headers, std::string_view name) {
    const std::string key = std::string(name) + "*";
    std::map<int, Section> sections;
    for (std::size_t at = findParameter(headers, key); at != std::string_view::npos;
         at = findParameter(headers, key, at + 1)) {
        int index = 0;
        Section section;
        if (readSection(headers, at + name.size(), index, section))
            sections.emplace(index, section);
    }
    if (sections.empty()) return std::nullopt;
    std::string value;
    for (const auto& [index, section] : sections) {
        std::string_view text = section.value;
        if (index == 0 && section.encoded) {
            // charset'language'value
            const std::size_t first = text.find('\'');
            const std::size_t second =
                first == std::string_view::npos ? first : text.find('\'', first + 1);
            if (second != std::string_view::npos) text.remove_prefix(second + 1);
        }
        value += section.encoded ? percentDecoded(text) : std::string(text);
    }
    return value;
}

void ExtractFileName(std::string_view headers, std::string& out) {
    out.clear();
    for (const std::string_view name : {"filename", "name"}) {
        if (auto extended = extendedParameter(headers, name)) {
            out = std::move(*extended);
            return;
        }
        std::string plain;
        ExtractGuillementToken(headers, std::string(name) + "=", plain);
        if (!plain.empty()) {
            LowDeISOChaine(plain, out);
            return;
        }
    }
}
