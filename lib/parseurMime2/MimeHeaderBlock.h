// Header blocks of the mail model: the lines before the empty line that starts a body, unfolded,
// and the small text helpers that read them. Line ends may be CR LF, LF or a lone CR.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct HeaderBlock {
    std::vector<std::string> lines;  // each unfolded, without its line end
    std::size_t bodyStart = 0;       // offset of the first body byte
};

struct HeaderBlockRules {
    // Continuation lines joined to one header; further ones read as lines of their own.
    std::size_t maxContinuations = 99;
    // A whole message may start with line ends; a part's first empty line means "no headers".
    bool skipLeadingLineEnds = true;
    // A line of one character ends the block (a message's header block, not a part's).
    bool oneCharacterLineEnds = true;
};

// A part's header block, as a multipart segment holds it.
inline constexpr HeaderBlockRules kPartHeaderRules{30, false, false};

// Reads the header block at the start of text. A text that is one line (with its line end) is
// all body; a last line without line end is body too.
HeaderBlock readHeaderBlock(std::string_view text, const HeaderBlockRules& rules);

// The name (before the first ":") and the value (after it and one space, trimmed) of a header
// line; false for a line without ":".
bool splitHeaderLine(std::string_view line, std::string_view& name, std::string& value);

// The text without spaces and TABs at both ends.
std::string myTrim(std::string_view text);

// ASCII letters compared without case, every other byte exactly.
int myStrcasecmp(std::string_view a, std::string_view b);
int myStrncasecmp(std::string_view a, std::string_view b, std::size_t count);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
// Position of pattern in text without regard to case, or npos.
std::size_t myStrcasestr(std::string_view text, std::string_view pattern);

// The leading word of a field's value (a type, disposition or transfer encoding): what stands
// after the blanks before it and up to a blank, its parameters, a comment or a NUL.
std::string fieldToken(std::string_view value);
