// Quoted-printable of the MIME unpacker (RFC 2045), for bodies and for Q-encoded words (RFC 2047).
#pragma once

#include <string>
#include <string_view>

// The byte written by the two hexadecimal characters (either case), or -1 when one of them is
// not a hexadecimal digit.
int GetDeciFromHex(char high, char low);

// Decodes a quoted-printable body (QuotedPrintable::decode).
std::string Convert7bitsToWin(std::string_view input);

// The text of a Q-encoded word: as Convert7bitsToWin, except that "_" stands for a space and
// blanks are text (a word has no lines).
std::string decodeQEncodedText(std::string_view input);
