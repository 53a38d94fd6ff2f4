#include "SafeName.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>
#include <vector>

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

// Bytes that do not decode stand in the text to fold as code points of a private-use range that
// no folding or composing changes, and are put back as they were once it is folded. A character
// of that range in the name itself stays itself: each stand-in is marked at its place in order.
constexpr UChar32 kStandInBase = 0x10FE00;

bool isStandIn(UChar32 c) {
    return c >= kStandInBase + 0x80 && c <= kStandInBase + 0xFF;
}

// The text as a share that ignores case compares it: folded in full (Unicode's case folding, "ß"
// is "ss") and composed, in one pass whatever bytes that do not decode lie in it. A share on a
// Mac also takes an accent written apart ("e" and U+0301) for the letter that holds it, and mail
// from a Mac often names its files so; on a share that tells the two forms apart they are only
// numbered apart, nothing is lost. A byte that does not decode is a starter of its own, as each
// stand-in is: nothing composes across it.
std::string folded(std::string_view text) {
    if (text.empty()) return {};
    icu::UnicodeString unicode;
    std::vector<bool> standsIn;  // for each character of the stand-in range, in order
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) {
            // The bytes a decoder passes over as one error, each kept on its own.
            for (int32_t i = start; i < at; ++i) {
                unicode.append(kStandInBase + bytes[i]);
                standsIn.push_back(true);
            }
            continue;
        }
        if (isStandIn(c)) standsIn.push_back(false);
        unicode.append(c);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposing = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* composing = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) unicode = decomposing->normalize(unicode, status);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status)) unicode = composing->normalize(unicode, status);
    std::string key;
    std::size_t standIn = 0;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        if (isStandIn(c) && standIn < standsIn.size() && standsIn[standIn++]) {
            key += static_cast<char>(c - kStandInBase);
            continue;
        }
        uint8_t encoded[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(encoded, n, c);
        key.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    }
    return key;
}

}  // namespace

std::string caseKey(std::string_view name) {
    // Bytes that are not UTF-8 (a name in Windows-1252) are kept as they are, and what decodes
    // around them folded: the key of such a name stays one and the same.
    return folded(name);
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

void DistinctNames::reserve(std::string_view name) {
    reserved_.insert(caseKey(name));
}

std::string DistinctNames::give(std::string_view name) {
    std::string key = caseKey(name);
    if (given_.insert(key).second) return std::string(name);
    // Every number below the one a search for this key stopped at is taken already (keys are
    // never given back): the search goes on from there.
    unsigned& n = next_.try_emplace(std::move(key), 2).first->second;
    for (;; ++n) {
        std::string candidate = numbered(name, n, maxBytes_);
        std::string candidateKey = caseKey(candidate);
        if (reserved_.contains(candidateKey) || given_.contains(candidateKey)) continue;
        given_.insert(std::move(candidateKey));
        ++n;
        return candidate;
    }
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
