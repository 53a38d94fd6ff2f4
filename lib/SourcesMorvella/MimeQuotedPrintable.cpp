/*
 * Forwards the unpacker's quoted-printable calls to the QuotedPrintable decoder; bodies and
 * Q-encoded words differ only in the rules passed.
 */
#include "MimeQuotedPrintable.h"

#include "QuotedPrintable.h"

int GetDeciFromHex(char high, char low) {
    return QuotedPrintable::byteOf(high, low);
}

std::string Convert7bitsToWin(std::string_view input) {
    return QuotedPrintable::decode(input);
}

std::string decodeQEncodedText(std::string_view input) {
    return QuotedPrintable::decode(input, {.lines = false, .underscoreIsSpace = true});
}
