/*
 * Locates things in raw mail text by byte offset and keeps no state between calls. LongPosFrom
 * scans for the needle's first byte and then compares the rest without case; LongPosFromUntilCR
 * confines that search to the header block that findBlankLine delimits. Folding builds up from
 * lineBreakLength through foldLength to unfoldHeader. GetBoundaryValue relies on the parsed
 * Content-Type field and its parameters instead of a plain search.
 */
#include "MimeSearch.h"

#include "MimeParameters.h"
#include "MimePartView.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Counts the value alone: with the leading "--" a boundary reaches at most 250 characters.
constexpr std::size_t kMaxBoundaryChars = 248;

bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Reads b.size() bytes from a without a bounds check; LongPosFrom guarantees them by never trying
// a position beyond last.
bool equalsFolded(const char* a, std::string_view b) {
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Next position in [from, last] whose byte may start the needle.
std::size_t nextCandidate(std::string_view text, std::size_t from, std::size_t last,
                          unsigned char first) {
    // A byte that is no letter has a single form, so memchr can look for it; last is itself a
    // candidate, hence the + 1.
    if (!isLetter(first)) {
        const void* hit = std::memchr(text.data() + from, first, last - from + 1);
        return hit ? static_cast<const char*>(hit) - text.data() : std::string_view::npos;
    }
    const unsigned char upper = Upper(first);
    const unsigned char low = lower(first);
    for (std::size_t i = from; i <= last; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == upper || c == low) return i;
    }
    return std::string_view::npos;
}

}  // namespace

unsigned char Upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

std::ptrdiff_t LongPosFrom(std::string_view needle, std::string_view text, std::ptrdiff_t start) {
    if (start < 0) start = 0;
    // An empty needle matches right at start, even at the very end of the text, but not beyond it.
    if (needle.empty()) return static_cast<std::size_t>(start) <= text.size() ? start : -1;
    // Without this test the unsigned subtraction below would wrap round to a huge last position.
    if (text.size() < needle.size()) return -1;
    const std::size_t last = text.size() - needle.size();
    const auto first = static_cast<unsigned char>(needle.front());
    // For "html" in "<HTML>" last is 6 - 4 = 2; the candidate is found at 1 and "TML" is then
    // compared with "tml".
    for (std::size_t i = start; i <= last; ++i) {
        i = nextCandidate(text, i, last, first);
        if (i == std::string_view::npos) return -1;
        if (equalsFolded(text.data() + i + 1, needle.substr(1)))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t LongPosFromUntilCR(std::string_view needle, std::string_view text,
                                  std::ptrdiff_t start) {
    const MimeBlankLine blank = findBlankLine(text, start);
    if (blank.start >= 0) {
        // A needle that starts at or before the blank line still counts.
        text = text.substr(0, std::min(text.size(), blank.start + needle.size()));
    }
    return LongPosFrom(needle, text, start);
}

MimeBlankLine findBlankLine(std::string_view text, std::ptrdiff_t from) {
    if (from < 0) from = 0;
    // A single line break matches none of the three forms, and the search goes on one byte
    // further.
    for (std::size_t i = text.find_first_of("\r\n", from); i != std::string_view::npos;
         i = text.find_first_of("\r\n", i + 1)) {
        const std::string_view rest = text.substr(i);
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (rest.starts_with("\r\n\r\n")) return {at, at + 4};
        if (rest.starts_with("\r\r") || rest.starts_with("\n\n")) return {at, at + 2};
    }
    return {};
}

std::ptrdiff_t GetDebutUtile(std::string_view text) {
    const MimeBlankLine blank = findBlankLine(text);
    // A blank line ends at offset 2 or later, so 0 can only mean that there is none.
    return blank.end < 0 ? 0 : blank.end;
}

std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    return text[at] == '\n' ? 1 : 0;
}

std::size_t foldLength(std::string_view text, std::size_t at) {
    const std::size_t length = lineBreakLength(text, at);
    if (length == 0 || at + length >= text.size()) return 0;
    const char next = text[at + length];
    return next == ' ' || next == '\t' ? length : 0;
}

std::string unfoldHeader(std::string_view text) {
    std::string unfolded;
    unfolded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t fold = foldLength(text, i); fold > 0) {
            // For "a CR LF space b" the fold is 2 long: i moves to the LF, the loop steps to the
            // space, and the space is kept.
            i += fold - 1;
            continue;
        }
        unfolded += text[i];
    }
    return unfolded;
}

std::ptrdiff_t GetBoundaryValue(std::string_view text, std::string& boundary) {
    boundary.clear();
    const std::ptrdiff_t field = MimePartView(text).contentTypeAt();
    if (field < 0) return 0;
    // The parameters are read from just after the colon, so their offsets need value added to
    // become offsets into text.
    const std::size_t value = text.find(':', static_cast<std::size_t>(field)) + 1;
    const std::vector<MimeParameter> parameters =
        readMimeParameters(text.substr(value), MimeField::ContentType);
    const MimeParameter* found = findMimeParameter(parameters, "boundary");
    // The caller goes on from the returned character, so a value that runs to the end of the text
    // counts as not found.
    if (found == nullptr || value + found->end >= text.size()) return 0;
    boundary = "--" + found->value.substr(0, kMaxBoundaryChars);
    return static_cast<std::ptrdiff_t>(value + found->end);
}
