/*
 * Turns raw mail text into unfolded header lines plus the offset where the body starts, and takes
 * such lines apart. readHeaderBlock walks the text with lineEndAt and afterLineEnd, working on
 * offsets and copying only the lines it stores. A stored line suits splitHeaderLine, and the value
 * that gives suits fieldToken. The helpers keep no state between calls.
 */
#include "MimeHeaderBlock.h"

#include "MimeSearch.h"

#include <algorithm>

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Offset of the next line end at or after from (text size when none).
std::size_t lineEndAt(std::string_view text, std::size_t from) {
    const std::size_t end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
}

// Offset just after the line end at end (CR LF counts as one).
std::size_t afterLineEnd(std::string_view text, std::size_t end) {
    if (end >= text.size()) return text.size();
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
    return end + 1;
}

}  // namespace

HeaderBlock readHeaderBlock(std::string_view text, const HeaderBlockRules& rules) {
    HeaderBlock block;
    std::size_t pos = 0;
    if (rules.skipLeadingLineEnds) {
        while (pos < text.size() && isLineEnd(text[pos])) ++pos;
    }
    const std::size_t first = pos;
    while (pos < text.size()) {
        const std::size_t end = lineEndAt(text, pos);
        // "A: 1\r\nB: 2" gives the one line "A: 1" and bodyStart 6, so "B: 2" is body.
        if (end == text.size()) break;  // no line end: the rest is body
        const std::size_t next = afterLineEnd(text, end);
        const std::size_t length = end - pos;
        if (length == 0 || (rules.oneCharacterLineEnds && length == 1)) {
            block.bodyStart = next;
            return block;
        }
        // Tested against first, not 0, because skipped line ends may precede the line; "A: 1\r\n"
        // alone yields no headers and stays whole as body.
        if (pos == first && next == text.size()) break;  // a single line is a body
        std::string line(text.substr(pos, length));
        std::size_t at = next;
        // Unfolding swaps the line end and one blank for a single space: "A: 1\r\n\tb\r\n" becomes
        // "A: 1 b". Unlike a header's first line, a continuation without a line end is still
        // joined, which leaves the body empty.
        for (std::size_t joined = 0; at < text.size() && (text[at] == ' ' || text[at] == '\t') &&
                                     joined < rules.maxContinuations;
             ++joined) {
            const std::size_t contEnd = lineEndAt(text, at);
            const std::string_view continuation = text.substr(at + 1, contEnd - at - 1);
            at = afterLineEnd(text, contEnd);
            // at has already moved on, so a line holding one blank is consumed without being
            // stored and ends the joining.
            if (continuation.empty()) break;
            line += ' ';
            line.append(continuation);
        }
        block.lines.push_back(std::move(line));
        pos = at;
    }
    block.bodyStart = pos;
    return block;
}

// name is a view into line and must not outlive it, while value is a copy. Without a colon neither
// is touched.
bool splitHeaderLine(std::string_view line, std::string_view& name, std::string& value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // White space before the colon is not part of the name ("X-MORVELLA : 1").
    name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view rest = line.substr(colon + 1);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    value = myTrim(rest);
    return true;
}

std::string myTrim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end - start + 1));
}

// A byte past the end of either text counts as 0, so count may exceed both sizes and a shorter
// text sorts before a longer one that begins with it.
int myStrncasecmp(std::string_view a, std::string_view b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const int ca = i < a.size() ? Upper(static_cast<unsigned char>(a[i])) : 0;
        const int cb = i < b.size() ? Upper(static_cast<unsigned char>(b[i])) : 0;
        if (ca != cb) return ca - cb;
        if (ca == 0 && i >= a.size()) return 0;
    }
    return 0;
}

int myStrcasecmp(std::string_view a, std::string_view b) {
    // The count reaches past the longer text, so "ab" and "abc" differ at the third byte instead
    // of matching as a prefix.
    return myStrncasecmp(a, b, std::max(a.size(), b.size()) + 1);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && myStrncasecmp(text, prefix, prefix.size()) == 0;
}

std::size_t myStrcasestr(std::string_view text, std::string_view pattern) {
    const std::ptrdiff_t at = LongPosFrom(pattern, text, 0);
    return at < 0 ? std::string_view::npos : static_cast<std::size_t>(at);
}

std::string fieldToken(std::string_view value) {
    using namespace std::string_view_literals;
    // A value of blanks only gives npos here; min turns that into the full size, since removing
    // more than the view holds is undefined.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    // The sv suffix keeps the NUL in the set, where a plain literal would end before it. "
    // text/html; charset=x" gives "text/html".
    return std::string(value.substr(0, value.find_first_of("; \t\r\n(\0"sv)));
}
