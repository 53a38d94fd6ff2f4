// Quoted-printable decoding (RFC 2045), the one decoder of the library and of the program.
#pragma once

#include <string>
#include <string_view>

namespace QuotedPrintable {

// What a caller reads besides a plain body.
struct Rules {
    // A body has lines; an encoded word (RFC 2047) has none, and its blanks are text.
    bool lines = true;
    // An encoded word: "_" stands for a space.
    bool underscoreIsSpace = false;
    // "==" stands for one "=" (the mail model's reading).
    bool doubledEqualsIsEqual = false;
};

// Decodes quoted-printable text: "=" and two hexadecimal digits (either case) give one byte; an
// "=" at the end of a line is a soft line break and goes with its line end (CR LF, LF or CR);
// blanks at the end of a line were added on the way and go, also between a soft line break's
// "=" and its line end (the end of the text ends a line too); an "=" that starts no escape stays
// as it is; an escape cut short by the end of the text is dropped.
std::string decode(std::string_view encoded, const Rules& rules = {});

// The byte written by two hexadecimal characters (either case), or -1 when one of them is not a
// hexadecimal digit.
int byteOf(char high, char low);

}  // namespace QuotedPrintable
