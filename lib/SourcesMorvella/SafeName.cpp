#include "SafeName.h"

#include <algorithm>

namespace SafeName {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// RFC 5322 atext.
bool isAtext(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The bytes a UTF-8 sequence takes from its lead byte; 0 for a byte that leads none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 0;
    return lead >= 0xC2 ? 2 : 0;
}

// The first bytes of text, at most `bytes` of them, never ending inside a UTF-8 character (bytes
// that are not UTF-8 are cut where the count falls).
std::string_view prefixOf(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    if (isContinuation(static_cast<unsigned char>(text[bytes]))) {
        for (std::size_t lead = bytes; lead > 0 && bytes - lead < 3;) {
            const auto c = static_cast<unsigned char>(text[--lead]);
            if (isContinuation(c)) continue;
            if (lead + sequenceLength(c) > bytes) bytes = lead;
            break;
        }
    }
    return text.substr(0, bytes);
}

// The small letter of a capital that takes two bytes in UTF-8; any other code point as it is.
char32_t smallLetter(char32_t c) {
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c == 0x3C2) return 0x3C3;  // the final sigma
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    // Latin Extended-A pairs its capitals with the next code point, on even or odd numbers.
    const bool evenPairs =
        (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenPairs && c % 2 == 0) || (oddPairs && c % 2 == 1)) return c + 1;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string caseKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            key += static_cast<char>(c - 'A' + 'a');
            continue;
        }
        const bool twoBytes = sequenceLength(c) == 2 && i + 1 < name.size() &&
                              isContinuation(static_cast<unsigned char>(name[i + 1]));
        if (!twoBytes) {
            key += static_cast<char>(c);
            continue;
        }
        const auto next = static_cast<unsigned char>(name[++i]);
        appendUtf8(key, smallLetter((char32_t(c & 0x1F) << 6) | (next & 0x3F)));
    }
    return key;
}

std::string numbered(std::string_view name, unsigned number, std::size_t maxBytes) {
    const std::string mark = "-" + std::to_string(number);
    const std::size_t room = maxBytes - mark.size();
    std::size_t dot = name.rfind('.');
    // A name that starts with its only dot, or whose extension leaves no base name, has none.
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot >= room) dot = name.size();
    const std::string_view extension = name.substr(dot);
    return std::string(prefixOf(name.substr(0, dot), room - extension.size())) + mark +
           std::string(extension);
}

std::optional<std::string> check(std::string_view name, Origin origin) {
    // A NUL is refused wherever it lies: cut short at it, the name is another one ("evil\0/x.pdf"
    // reads as "evil" to a C string), so it is not cut to what follows a later "/" either.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (origin == Origin::FileName) {
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    } else if (name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (origin == Origin::SenderFolder && name.front() == '.') return std::nullopt;
    if (name.size() > kMaxNameBytes) return std::nullopt;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return std::string(name);
}

bool isMailboxName(std::string_view name) {
    if (!check(name, Origin::Identifier)) return false;
    if (name.size() > kMaxMailboxBytes) return false;
    // dot-atom: atoms of atext joined by single dots, no dot at either end.
    if (name.front() == '.' || name.back() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '.' || (c != '/' && isAtext(static_cast<unsigned char>(c)));
    });
}

}  // namespace SafeName
