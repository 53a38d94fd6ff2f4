// RFC 2047 encoded words in header texts, and the character set that a mail's subject declares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Character-set codes of decoded words.
enum MimeCharsetCode : std::int32_t {
    kMimeCharsetOther = 0,  // no encoded word, or another character set
    kMimeCharsetLatin1 = 1,
    kMimeCharsetUtf8 = 2,
};

// Decodes the encoded words of a header text into out; the decoded bytes are kept as they are,
// in their own character set. White space between two adjacent encoded words disappears; a
// malformed word leaves the rest of the text unchanged. Returns the code of the last word's
// character set; a name other than ISO-8859-1 or UTF-8 keeps the code of the words before it.
std::int32_t LowDeISOChaine(std::string_view text, std::string& out);

// The code of the encoded words of the mail's "Subject: " field (read unfolded, its first 255
// bytes), when it stands before the first CR LF CR LF; else kMimeCharsetOther.
std::int32_t GetEncodingSubject(std::string_view mail);
