#include "MimeEncodedWords.h"

#include "MimeBase64.h"
#include "MimeQuotedPrintable.h"
#include "MimeSearch.h"

#include <algorithm>

namespace {

constexpr std::size_t kMaxCharsetChars = 100;
constexpr std::size_t kMaxSubjectChars = 255;

// The parts of one encoded word "=?charset?encoding?text?=".
struct EncodedWord {
    std::string_view charset;
    std::string_view encoding;
    std::string_view text;
    std::size_t end = 0;  // just after the closing "?="
};

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::int32_t charsetCode(std::string_view charset, std::int32_t previous) {
    charset = charset.substr(0, kMaxCharsetChars);
    if (LongPosFrom("iso-8859-1", charset, 0) >= 0) return kMimeCharsetLatin1;
    if (LongPosFrom("utf-8", charset, 0) >= 0) return kMimeCharsetUtf8;
    return previous;
}

std::string decodeWord(const EncodedWord& word) {
    if (word.encoding == "B" || word.encoding == "b") return decodeBase64Body(word.text).bytes;
    return decodeQEncodedText(word.text);
}

}  // namespace

std::int32_t LowDeISOChaine(std::string_view text, std::string& out) {
    out.clear();
    std::int32_t code = kMimeCharsetOther;
    std::size_t pos = 0;
    bool afterWord = false;
    while (pos < text.size()) {
        const std::size_t open = text.find("=?", pos);
        const std::size_t q1 = open == std::string_view::npos ? open : text.find('?', open + 2);
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
        if (q2 == std::string_view::npos) break;
        code = charsetCode(text.substr(open + 2, q1 - open - 2), code);
        const std::size_t close = text.find("?=", q2 + 1);
        if (close == std::string_view::npos) break;

        const EncodedWord word{text.substr(open + 2, q1 - open - 2),
                               text.substr(q1 + 1, q2 - q1 - 1),
                               text.substr(q2 + 1, close - q2 - 1), close + 2};
        const std::string_view between = text.substr(pos, open - pos);
        if (!(afterWord && isBlank(between))) out.append(between);
        out += decodeWord(word);
        pos = word.end;
        afterWord = true;
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return code;
}

std::int32_t GetEncodingSubject(std::string_view mail) {
    const std::size_t headerEnd = mail.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) return kMimeCharsetOther;
    const std::ptrdiff_t subject = LongPosFrom("Subject: ", mail.substr(0, headerEnd), 0);
    if (subject < 0) return kMimeCharsetOther;
    // The whole field: a subject long enough to be folded often has its encoded words on the
    // continuation lines only.
    const std::string_view rest = mail.substr(subject, headerEnd - subject);
    std::size_t end = 0;
    while (end < rest.size() && (lineBreakLength(rest, end) == 0 || foldLength(rest, end) > 0))
        ++end;
    std::string line = unfoldHeader(rest.substr(0, end));
    line.resize(std::min(line.size(), kMaxSubjectChars));
    std::string decoded;
    return LowDeISOChaine(line, decoded);
}
