// Byte searches of the MIME unpacker: header tests, the end of a header block and the boundary
// parameter. Positions are byte offsets into the text given; -1 means that nothing was found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The byte, upper-cased when it is an ASCII letter a-z.
unsigned char Upper(unsigned char c);

// First position at or after start where needle occurs, ASCII letters compared without case and
// every other byte exactly; -1 when there is none.
std::ptrdiff_t LongPosFrom(std::string_view needle, std::string_view text, std::ptrdiff_t start);

// As LongPosFrom, but -1 also when the needle lies beyond the header block that starts at start.
std::ptrdiff_t LongPosFromUntilCR(std::string_view needle, std::string_view text,
                                  std::ptrdiff_t start);

// The blank line that ends a header block: where it starts and the offset just after it
// (both -1 when the text holds none). The earliest CR LF CR LF, CR CR or LF LF counts, so a
// header block never runs on into a body whatever line ends the mail uses.
struct MimeBlankLine {
    std::ptrdiff_t start = -1;
    std::ptrdiff_t end = -1;
};
MimeBlankLine findBlankLine(std::string_view text, std::ptrdiff_t from = 0);

// Offset of the first byte after the header block, or 0 when the text has no blank line.
std::ptrdiff_t GetDebutUtile(std::string_view text);

// Length of the line break (CR LF, LF or a lone CR) at the position, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at);

// Length of the line break at the position when a blank (space or TAB) follows it, that is when
// it folds a header line onto the next (RFC 5322); else 0.
std::size_t foldLength(std::string_view text, std::size_t at);

// The header text with every fold undone: each line break followed by a blank is left out, the
// blank stays.
std::string unfoldHeader(std::string_view text);

// Reads the boundary parameter of the header block's Content-Type field into boundary, as "--" +
// value (at most 248 characters of the value are kept), as readMimeParameters reads it: folded,
// quoted (a backslash takes the next character as it is) or followed by a comment; the blanks of
// a fold stay in the value. Returns the position of the character that ends the value, or 0
// (with boundary empty) when the field has no such parameter or the text ends first.
std::ptrdiff_t GetBoundaryValue(std::string_view text, std::string& boundary);
