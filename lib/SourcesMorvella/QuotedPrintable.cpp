/*
 * Decodes quoted-printable text in one pass, with Rules choosing between body and encoded-word
 * behaviour. Decoder copies ordinary text in runs up to the next special character, then lets
 * equals, blanks or the underscore case consume it. Each of these moves at_ forward, so the loop
 * ends on any input, and malformed escapes are kept or dropped, never reported.
 */
#include "QuotedPrintable.h"

namespace QuotedPrintable {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::size_t lineEndLength(std::string_view text, std::size_t at) {
    if (at >= text.size() || !isLineEnd(text[at])) return 0;
    return text.substr(at).starts_with("\r\n") ? 2 : 1;
}

// Where the run of blanks from `at` ends.
std::size_t afterBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

class Decoder {
public:
    Decoder(std::string_view in, const Rules& rules) : in_(in), rules_(rules) {
        // Enough for the whole result, since no step writes more bytes than it reads.
        out_.reserve(in.size());
    }

    std::string run() && {
        while (at_ < in_.size()) {
            const std::size_t special = nextSpecial();
            out_.append(in_.substr(at_, special - at_));
            at_ = special;
            if (at_ == in_.size()) break;
            if (in_[at_] == '=') {
                equals();
            } else if (in_[at_] == '_') {
                out_ += ' ';
                ++at_;
            } else {
                blanks();
            }
        }
        return std::move(out_);
    }

private:
    bool isSpecial(char c) const {
        return c == '=' || (rules_.lines && isBlank(c)) || (rules_.underscoreIsSpace && c == '_');
    }

    std::size_t nextSpecial() const {
        std::size_t i = at_;
        while (i < in_.size() && !isSpecial(in_[i])) ++i;
        return i;
    }

    // Blanks that end their line are dropped; others are text.
    void blanks() {
        const std::size_t end = afterBlanks(in_, at_);
        // The end of the text counts as a line end, so trailing blanks there are dropped too. The
        // line break itself is left for the next run.
        if (end < in_.size() && !isLineEnd(in_[end])) out_.append(in_.substr(at_, end - at_));
        at_ = end;
    }

    // With "=41" the result is 4 * 16 + 1 = 65, "A". The order of the tests matters: the first one
    // also guarantees that in_[next] exists for those after it.
    void equals() {
        const std::size_t next = at_ + 1;
        // In a body, blanks between the "=" and the line end still make a soft line break.
        const std::size_t lineEnd = rules_.lines ? afterBlanks(in_, next) : next;
        if (lineEnd == in_.size() || isLineEnd(in_[lineEnd])) {
            // A soft line break, or an "=" that the end of the text cuts short.
            at_ = lineEnd + lineEndLength(in_, lineEnd);
            return;
        }
        // Must precede the hexadecimal test, which would keep the first "=" but read the second
        // one again as the start of an escape.
        if (rules_.doubledEqualsIsEqual && in_[next] == '=') {
            out_ += '=';
            at_ = next + 1;
            return;
        }
        if (next + 1 == in_.size()) {
            at_ = in_.size();  // an escape cut short: dropped
            return;
        }
        if (const int byte = byteOf(in_[next], in_[next + 1]); byte >= 0) {
            out_ += static_cast<char>(byte);
            at_ = next + 2;
            return;
        }
        out_ += '=';
        // Only the "=" is consumed, so what follows is read afresh: "=ZZ" stays as it is.
        at_ = next;
    }

    std::string_view in_;
    Rules rules_;
    std::string out_;
    std::size_t at_ = 0;
};

}  // namespace

std::string decode(std::string_view encoded, const Rules& rules) {
    return Decoder(encoded, rules).run();
}

int byteOf(char high, char low) {
    const int h = hexValue(high);
    const int l = hexValue(low);
    // -1 lies outside the range 0 to 255, so it cannot be confused with a decoded byte.
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

}  // namespace QuotedPrintable
