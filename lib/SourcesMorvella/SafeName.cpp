#include "SafeName.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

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

// The text as a share that ignores case compares it: folded in full (Unicode's case folding, "ß"
// is "ss") and composed. A share on a Mac also takes an accent written apart ("e" and U+0301) for
// the letter that holds it, and mail from a Mac often names its files so; on a share that tells
// the two forms apart they are only numbered apart, nothing is lost.
std::string folded(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposing = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* composing = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_SUCCESS(status)) unicode = decomposing->normalize(unicode, status);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status)) unicode = composing->normalize(unicode, status);
    std::string key;
    return unicode.toUTF8String(key);
}

// The bytes the first character of text takes, and whether they decode as UTF-8 (when not, they
// are the bytes a decoder passes over as one error).
std::pair<std::size_t, bool> firstCharacter(std::string_view text) {
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), 4));
    int32_t bytes = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), bytes, length, c);
    return {static_cast<std::size_t>(bytes), c >= 0};
}

}  // namespace

std::string caseKey(std::string_view name) {
    // Bytes that are not UTF-8 (a name in Windows-1252) are kept as they are, and what decodes
    // around them folded: the key of such a name stays one and the same.
    std::string key;
    std::size_t decoded = 0;  // where the text not yet folded begins
    for (std::size_t at = 0; at < name.size();) {
        const auto [bytes, isUtf8] = firstCharacter(name.substr(at));
        if (!isUtf8) {
            key += folded(name.substr(decoded, at - decoded));
            key += name.substr(at, bytes);
            decoded = at + bytes;
        }
        at += bytes;
    }
    return key + folded(name.substr(decoded));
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
