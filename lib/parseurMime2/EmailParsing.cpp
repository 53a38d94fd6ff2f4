// Reading a raw mail into the model: header lines, the known headers, encoded words, the date
// and the parts, nested multiparts flattened into one list.
#include "CharsetConverter.h"
#include "Email.h"
#include "MimeBase64.h"
#include "MimeHeaderBlock.h"
#include "MimeParameters.h"
#include "MimeQuotedPrintable.h"
#include "MimeUnpacker.h"
#include "ResultCodes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <new>

using namespace MorvResult;

namespace {

constexpr HeaderBlockRules kMessageHeaderRules{99, true, true};
// What an unreadable date becomes (a local time).
constexpr const char* kFallbackDate = "Mon, 01 Feb 2000 01:01:01";
// The fewest bytes after the last delimiter that make a part when no closing delimiter follows.
constexpr std::size_t kMinUnclosedPart = 10;

// An empty text counts as blank as well.
bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The delimiter "--" + boundary at a line start and followed by "--", white space, a line end
// or the end of the body; npos when there is none from `from` on.
std::size_t findDelimiter(std::string_view body, std::string_view delimiter, std::size_t from) {
    for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos;
         at = body.find(delimiter, at + 1)) {
        // A match in the middle of a line is passed over and the search resumes one byte later.
        if (at > 0 && body[at - 1] != '\n' && body[at - 1] != '\r') continue;
        const std::size_t after = at + delimiter.size();
        // The byte after the match rules out longer boundaries: with delimiter "--abc" the line
        // "--abcd" is not a match, because "d" is not in the set.
        if (after == body.size() ||
            std::string_view("- \t\r\n").find(body[after]) != std::string_view::npos)
            return at;
    }
    return std::string_view::npos;
}

// Skips one line end at most, with CRLF tested first so that it counts as one. An empty line after
// a delimiter line is thereby kept, and it is what ends an empty header block.
std::size_t skipLineEnd(std::string_view text, std::size_t at) {
    if (text.substr(at).starts_with("\r\n")) return at + 2;
    if (at < text.size() && (text[at] == '\n' || text[at] == '\r')) return at + 1;
    return at;
}

// Whether what follows the last delimiter of a body that no closing delimiter ends is a part:
// a few bytes (the line ends of a body cut short after a delimiter) or a "--" are not.
bool isUnclosedPart(std::string_view rest) {
    // With the limit of 10, a rest of 9 bytes is dropped and one of 10 is read as a part.
    return rest.size() >= kMinUnclosedPart && !rest.starts_with("--");
}

// Where the text from start to end stops when the line end at its end is left out.
std::size_t withoutFinalLineEnd(std::string_view text, std::size_t start, std::size_t end) {
    // The comparisons with start keep the function inside the segment, so a line end that stands
    // before start is not taken off an empty one.
    if (end >= start + 2 && text.substr(end - 2, 2) == "\r\n") return end - 2;
    if (end >= start + 1 && (text[end - 1] == '\n' || text[end - 1] == '\r')) return end - 1;
    return end;
}

// The end of a segment: the line end before a delimiter belongs to the delimiter, unless it
// makes the empty line that closes the segment's header block (a part with an empty body keeps
// its header, a nested multipart whose first delimiter follows its header at once among them).
std::size_t segmentEnd(std::string_view text, std::size_t start, std::size_t end) {
    const std::size_t stripped = withoutFinalLineEnd(text, start, end);
    // With no line end, or just one, there is no empty line to protect and the stripped end is
    // right.
    if (stripped == end || withoutFinalLineEnd(text, start, stripped) == stripped) return stripped;
    const std::string_view whole = text.substr(start, end - start);
    // Two line ends close the text, so the header block decides. "Content-Type: text/plain" CRLF
    // CRLF has its body start at the very end and keeps both; if "Hello" CRLF CRLF follows a
    // header block, the last CRLF is dropped.
    return readHeaderBlock(whole, kPartHeaderRules).bodyStart == whole.size() ? end : stripped;
}

// Succeeds when the whole text is a number. Nine characters at most keep the value within an int,
// as 999999999 is below 2147483647. On failure value may already be changed: "12ab" leaves 12 in
// it.
bool parseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

int monthIndex(std::string_view token) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    // Three letters decide and case is ignored, so "Feb" and "february" both give 1, while a
    // shorter token gives -1.
    if (token.size() < 3) return -1;
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (myStrncasecmp(token, kMonths[m], 3) == 0) return static_cast<int>(m);
    }
    return -1;
}

// Seconds east of UTC for a zone token; nothing for a token that is not a zone.
std::optional<int> zoneOffset(std::string_view token) {
    // A signed token of five characters is settled here and does not reach the names: "-0530"
    // gives 5 * 3600 + 30 * 60 = 19800 and returns -19800.
    if (token.size() == 5 && (token[0] == '+' || token[0] == '-')) {
        int hours = 0;
        int minutes = 0;
        if (!parseNumber(token.substr(1, 2), hours) || !parseNumber(token.substr(3, 2), minutes))
            return std::nullopt;
        const int offset = hours * 3600 + minutes * 60;
        return token[0] == '-' ? -offset : offset;
    }
    static constexpr std::array<std::pair<std::string_view, int>, 12> kNamed = {{{"UT", 0},
                                                                                 {"UTC", 0},
                                                                                 {"GMT", 0},
                                                                                 {"Z", 0},
                                                                                 {"EST", -5},
                                                                                 {"EDT", -4},
                                                                                 {"CST", -6},
                                                                                 {"CDT", -5},
                                                                                 {"MST", -7},
                                                                                 {"MDT", -6},
                                                                                 {"PST", -8},
                                                                                 {"PDT", -7}}};
    // The table holds hours, so "EST" returns -5 * 3600 = -18000.
    for (const auto& [name, hours] : kNamed) {
        if (myStrcasecmp(token, name) == 0) return hours * 3600;
    }
    return std::nullopt;
}

// Splits at white space and commas, with a run of them counting as one gap. The tokens are views
// into text, which must outlive them.
std::vector<std::string_view> dateTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\r\n,", pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\r\n,", start);
        if (end == std::string_view::npos) end = text.size();
        tokens.push_back(text.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

bool readTime(std::string_view token, std::tm& at) {
    const std::size_t first = token.find(':');
    if (first == std::string_view::npos) return false;
    const std::size_t second = token.find(':', first + 1);
    // Without a second colon the count is npos, so minutes runs to the end of the token: "8:05" is
    // read as hour 8, minute 5, and the seconds stay 0.
    const std::string_view minutes =
        token.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    if (!parseNumber(token.substr(0, first), at.tm_hour) || !parseNumber(minutes, at.tm_min))
        return false;
    at.tm_sec = 0;
    if (second != std::string_view::npos && !parseNumber(token.substr(second + 1), at.tm_sec))
        return false;
    // Second 60 is let through for a leap second.
    return at.tm_hour <= 23 && at.tm_min <= 59 && at.tm_sec <= 60;
}

}  // namespace

// Clears the model, stores the text and parses it from mailContent_, not from the caller's
// pointer. parseEmail() recognises its own buffer by that address and lets the parts share it.
std::int32_t Email::initFromEmlNoUncrypt(const char* text, long length) {
    clearObj();
    if (const std::int32_t set = setMailContent(text, length); set != kOk) return set;
    lastError_ = parseEmail(mailContent_->data(), static_cast<long>(mailContent_->size()));
    // On an error the contents of the model are what parsing had reached, and lastError_ keeps the
    // code for later calls.
    if (lastError_ != kOk) return lastError_;
    changed_ = true;
    return kOk;
}

// Works like initFromEml() but sets mailContent_ through borrowedText() instead of
// setMailContent(), so the three flags have to be set here.
std::int32_t Email::initFromBorrowedEml(std::string_view text) {
    clearObj();
    if (text.empty()) return kModelNoText;
    mailContent_ = borrowedText(text);
    changed_ = contentLoaded_ = needsParse_ = true;
    lastError_ = parseEmail(mailContent_->data(), static_cast<long>(mailContent_->size()));
    if (lastError_ != kOk) return lastError_;
    uncrypt();
    changed_ = true;
    return kOk;
}

std::int32_t Email::initFromEml(const char* text, long length) {
    if (const std::int32_t parsed = initFromEmlNoUncrypt(text, length); parsed != kOk)
        return parsed;
    // Runs after a successful parse, as it works on the parsed model. An error, too deep nesting
    // included, returns before it.
    uncrypt();
    changed_ = true;
    return kOk;
}

std::int32_t Email::initFromCryptEml(const char*, long) {
    return kOk;
}

// Resets the part list, the header lines and the counters, then reads the headers and cuts the
// body accordingly. The other header fields are not reset here; the init methods call clearObj()
// for that. A null text is accepted and changes nothing.
std::int32_t Email::parseEmail(const char* text, long length) {
    if (text == nullptr) return kOk;
    if (length < 1) return kModelNoText;
    parts_.clear();
    headers_.clear();
    numberOfPj_ = 0;
    isMultipart_ = false;
    try {
        const std::string_view all(text, static_cast<std::size_t>(length));
        std::size_t bodyStart = 0;
        // Must come before the body is handled, because it sets isMultipart_, boundary_ and the
        // content fields used below.
        if (const std::int32_t read = readHeaderPairs(all, bodyStart); read != kOk) return read;
        const std::string_view body = all.substr(bodyStart);
        // When the text is the model's own buffer, the offset of the body is enough and no copy is
        // made. For a foreign text the body is copied and the offset is set to npos.
        const bool ownText = mailContent_ && text == mailContent_->data();
        if (ownText) {
            encodedContent_.reset();
            encodedBodyStart_ = bodyStart;
        } else {
            encodedContent_.emplace(body);
            encodedBodyStart_ = std::string::npos;
        }

        std::int32_t result = kOk;
        if (!isMultipart_) {
            result =
                addSinglePart(body, contentType_, contentTransferEncoding_, contentDisposition_);
            if (result != kOk) return result;
        } else {
            result = flattenParts(body, ownText ? mailContent_ : nullptr);
        }
        // Reached with kMimeTooDeep as well, so such a mail keeps the parts that could be read and
        // is not marked for another parse.
        needsParse_ = false;
        partCursor_ = -1;
        return result;
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
}

// Appends one part made from the content and the given header values. On failure parts_ stays as
// it was and the code is kept in lastError_ too.
std::int32_t Email::addSinglePart(std::string_view body, std::string_view type,
                                  std::string_view encoding, std::string_view disposition) {
    auto part = std::make_unique<MailPart>();
    if (outputObj_) part->setOutputObj(outputObj_);
    const std::int32_t made = part->initFromSinglePartContent(
        body.data(), static_cast<std::int32_t>(body.size()), type, encoding, disposition);
    if (made != kOk) {
        lastError_ = made;
        return made;
    }
    parts_.push_back(std::move(part));
    return kOk;
}

// Keeps all header lines in headers_ and copies the known ones into their fields, comparing names
// without regard to case. When a text header such as Subject occurs twice, the later line replaces
// the earlier one.
std::int32_t Email::readHeaderPairs(std::string_view text, std::size_t& bodyStart) {
    const HeaderBlock block = readHeaderBlock(text, kMessageHeaderRules);
    headers_ = block.lines;
    bodyStart = block.bodyStart;
    for (const std::string& line : headers_) {
        std::string_view name;
        std::string value;
        if (!splitHeaderLine(line, name, value)) continue;
        // Used for addresses and the subject. The content headers are stored undecoded, since
        // their types and parameters are read from the raw value.
        auto decoded = [&value] {
            decodeMailHeader(value);
            return value;
        };
        if (myStrcasecmp(name, "MIME-Version") == 0) continue;
        if (myStrcasecmp(name, "X-MORVELLA") == 0) {
            typeEmail_ = 1;
        } else if (myStrcasecmp(name, "Content-Transfer-Encoding") == 0) {
            contentTransferEncoding_ = value;
        } else if (myStrcasecmp(name, "Content-Disposition") == 0) {
            contentDisposition_ = value;
        } else if (myStrcasecmp(name, "reply-to") == 0) {
            replyTo_ = decoded();
        } else if (myStrcasecmp(name, "from") == 0) {
            emailFrom_ = decoded();
        } else if (myStrcasecmp(name, "to") == 0) {
            emailTo_ = decoded();
        } else if (myStrcasecmp(name, "cc") == 0) {
            emailCC_ = decoded();
        } else if (myStrcasecmp(name, "bcc") == 0) {
            emailBCC_ = decoded();
        } else if (myStrcasecmp(name, "subject") == 0) {
            subject_ = decoded();
        } else if (myStrcasecmp(name, "date") == 0) {
            // An unreadable date does not make the mail unreadable: the fallback is stored
            // instead, and lastError_ then holds the result of that second attempt.
            std::int32_t dated = setDateEmail(value.c_str());
            if (dated == kModelNoText) dated = setDateEmail(kFallbackDate);
            lastError_ = dated;
            if (dated != kOk) return dated;
        } else if (myStrcasecmp(name, "content-type") == 0) {
            contentType_ = value;
            if (!startsWithNoCase(value, "multipart")) continue;
            const std::optional<std::string> boundary =
                mimeParameter(value, "boundary", MimeField::ContentType);
            boundary_ = boundary.value_or(std::string());
            // Without the parameter the body is one part.
            if (!boundary) continue;
            // A boundary that is present but empty is an error, unlike a missing one, since no
            // delimiter could be built from it.
            if (boundary_.empty()) return kModelNoBoundary;
            isMultipart_ = true;
        }
    }
    return kOk;
}

// Cuts the top body and then works through a growing list, so nesting needs no recursion. Leaves
// go to parts_, with those of nested multiparts after the top ones: A, multipart(B, C), D ends as
// A, D, B, C.
std::int32_t Email::flattenParts(std::string_view body, const SharedText& owner) {
    struct Pending {
        std::unique_ptr<MailPart> part;
        int depth;
    };
    // A multipart body in which no part is found, at any depth, is read whole as text, never
    // dropped.
    const auto wholeIfPartless = [this](std::string_view content, const auto& parts) {
        return parts.empty() && !isBlank(content) ? addSinglePart(content, "text/plain", {}, {})
                                                  : kOk;
    };
    std::vector<std::unique_ptr<MailPart>> cut;
    const bool alternative = startsWithNoCase(contentType_, "multipart/alternative");
    if (const std::int32_t made = parseMultiPart(body, boundary_, cut, alternative, owner);
        made != kOk)
        return made;
    if (const std::int32_t made = wholeIfPartless(body, cut); made != kOk) return made;
    std::vector<Pending> working;
    for (auto& part : cut) working.push_back({std::move(part), 0});
    std::int32_t result = kOk;
    // Nested multiparts are cut and their parts appended at the end of the list.
    for (std::size_t i = 0; i < working.size(); ++i) {
        std::unique_ptr<MailPart> part = std::move(working[i].part);
        if (!startsWithNoCase(part->contentTypeText(), "multipart")) {
            // Counts leaves marked attachment or inline. Views attached to another part are not in
            // this list and so are not counted.
            const std::string& disposition = part->dispositionText();
            if (startsWithNoCase(disposition, "attachment") ||
                startsWithNoCase(disposition, "inline"))
                ++numberOfPj_;
            parts_.push_back(std::move(part));
            continue;
        }
        // A multipart at the limit is not cut and is left out of parts_. The loop goes on, so its
        // siblings are still read, and the error is returned at the end.
        if (working[i].depth >= kVardekMaxNesting) {
            result = kMimeTooDeep;
            continue;
        }
        // A nested body without transfer encoding is cut from the bytes the part already shares.
        std::string_view content = part->encodedView();
        SharedText owner = part->sharedText();
        std::int32_t length = 0;
        part->getDecodedContentLenght(length);
        // The bytes are compared, not the addresses. If decoding changed them, the decoded text
        // gets its own shared buffer, and content must point into that buffer so that
        // parseMultiPart() can still share it.
        if (part->decodedView() != content) {
            owner = ownedText(std::string(part->decodedView()));
            content = *owner;
        }
        std::vector<std::unique_ptr<MailPart>> nested;
        parseMultiPart(content, part->boundaryText(), nested,
                       startsWithNoCase(part->contentTypeText(), "multipart/alternative"), owner);
        if (const std::int32_t made = wholeIfPartless(content, nested); made != kOk) return made;
        // Inner parts are one level deeper than the multipart they came from; those of the top
        // body start at 0.
        for (auto& inner : nested) working.push_back({std::move(inner), working[i].depth + 1});
    }
    return result;
}

// Cuts one level of a multipart body and appends its parts to list. A null body or an empty
// boundary yields no parts and kOk, which flattenParts() then treats as a body without parts.
std::int32_t Email::parseMultiPart(std::string_view body, std::string_view boundary,
                                   std::vector<std::unique_ptr<MailPart>>& list, bool alternative,
                                   const SharedText& owner) {
    // True when body lies wholly inside the owner's buffer. The parts are then made from an offset
    // and a length in that buffer instead of from a separate range of bytes.
    const bool shared = owner && body.data() >= owner->data() &&
                        body.data() + body.size() <= owner->data() + owner->size();
    if (body.data() == nullptr || boundary.empty()) return kOk;
    try {
        const std::string delimiter = "--" + std::string(boundary);
        // Parts are gathered here first, so that list is untouched if one of them cannot be made.
        std::vector<std::unique_ptr<MailPart>> local;
        // Nested multiparts met in this body that reuse its boundary and are not closed yet.
        int reopened = 0;
        // What stands before the first delimiter is the preamble.
        std::size_t at = findDelimiter(body, delimiter, 0);
        while (at != std::string_view::npos) {
            std::size_t pos = at + delimiter.size();
            // With boundary "b" used twice, the sequence --b (multipart header), --b X, --b--, --b
            // Y, --b-- raises reopened to 1 at the header. The first closing delimiter lowers it
            // to 0, Y is still cut, and the second one ends the loop.
            if (body.substr(pos).starts_with("--")) {
                // A closing delimiter ends this body, and what follows is its epilogue, never
                // parts, unless it closed a nested multipart that reuses this boundary: then the
                // cut goes on at the next delimiter, so the parts after that multipart are kept.
                if (reopened == 0) break;
                --reopened;
                at = findDelimiter(body, delimiter, pos);
                continue;
            }
            while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
            pos = skipLineEnd(body, pos);
            // The search starts after the delimiter line, and its result serves both as the end of
            // this part and as the start of the next.
            at = findDelimiter(body, delimiter, pos);
            if (at == std::string_view::npos && !isUnclosedPart(body.substr(pos))) break;
            const std::size_t end =
                at == std::string_view::npos ? body.size() : segmentEnd(body, pos, at);
            auto part = std::make_unique<MailPart>();
            if (outputObj_) part->setOutputObj(outputObj_);
            const std::string_view segment = body.substr(pos, end - pos);
            const std::int32_t made =
                shared ? part->initFromSharedContent(
                             owner, static_cast<std::size_t>(segment.data() - owner->data()),
                             segment.size())
                       : part->initFromMultiPartContent(segment.data(),
                                                        static_cast<std::int32_t>(segment.size()));
            if (made != kOk) return kModelNoMemory;
            if (startsWithNoCase(part->contentTypeText(), "multipart") &&
                part->boundaryText() == boundary)
                ++reopened;
            local.push_back(std::move(part));
        }
        // The first part stands for the whole group and the others become its views. release()
        // gives up ownership, so the first part has to own them from here on, and resize(1) drops
        // the emptied pointers.
        if (alternative && !local.empty()) {
            for (std::size_t i = 1; i < local.size(); ++i)
                local.front()->addAlternativeView(local[i].release());
            local.resize(1);
        }
        for (auto& part : local) list.push_back(std::move(part));
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

// Replaces the encoded words in text by their decoded form and keeps what stands between them. The
// result is built in out and moved over at the end, so on kFailed the text is unchanged.
std::int32_t Email::decodeMailHeader(std::string& text) {
    std::string out;
    std::size_t pos = 0;
    bool afterWord = false;
    for (;;) {
        const std::size_t open = text.find("=?", pos);
        if (open == std::string::npos) {
            out.append(text, pos);
            break;
        }
        // A word has the form =?charset?encoding?text?=. The end is searched from q2 + 1, because
        // in "=?x?Q?=41?=" the question mark at q2 and the "=" after it would otherwise pass for
        // the end.
        const std::size_t q1 = text.find('?', open + 2);
        const std::size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
        const std::size_t close = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
        if (close == std::string::npos) return kFailed;
        const std::string_view between = std::string_view(text).substr(pos, open - pos);
        // White space between two encoded words is not part of the text (RFC 2047).
        if (!(afterWord && isBlank(between))) out.append(between);
        const std::string_view encoded = std::string_view(text).substr(q2 + 1, close - q2 - 1);
        if (encoded.empty()) {
            pos = open + 1;  // the "=" is dropped; scanning goes on after it
            afterWord = false;
            continue;
        }
        std::optional<std::string> word;
        convertMailHeader(std::string_view(text).substr(open + 2, q1 - open - 2), text[q1 + 1],
                          encoded, word);
        if (word) out += *word;
        afterWord = true;
        pos = close + 2;
    }
    text = std::move(out);
    return kOk;
}

std::int32_t Email::convertMailHeader(std::string_view charset, char encoding,
                                      std::string_view encoded, std::optional<std::string>& out) {
    // Cleared first, so that after a failure the caller finds no word and adds nothing.
    out.reset();
    std::string decoded;
    if (encoding == 'B' || encoding == 'b') {
        if (decodeBase64(encoded.data(), static_cast<long>(encoded.size()), decoded) != kOk)
            return kPartNoDestination;
    } else if (encoding == 'Q' || encoding == 'q') {
        decodeQuotedPrintable(encoded, decoded);
    } else {
        return kFailed;
    }
    try {
        // The model's texts are brought to Latin-1. UTF-8 and ISO-8859-2 are converted, and the
        // bytes of other charsets are taken over as they are.
        if (myStrcasecmp(charset, "UTF-8") == 0) {
            out = convertRunsToLatin1(decoded, CharsetConverterCharset::UTF8);
        } else if (myStrcasecmp(charset, "ISO-8859-2") == 0) {
            out = convertRunsToLatin1(decoded, CharsetConverterCharset::ISO8859_2);
        } else {
            out = std::move(decoded);
        }
    } catch (const std::bad_alloc&) {
        return kModelConversionMemory;
    }
    return kOk;
}

std::int32_t Email::decodeQuotedPrintable(std::string_view text, std::string& out) {
    out = decodeQEncodedText(text);
    return kOk;
}

std::int32_t Email::decodeBase64(const char* text, long length, std::string& out) {
    if (text == nullptr) return kPartNoDestination;
    // A negative length becomes 0, since the cast to an unsigned size would turn it into a huge
    // one.
    out = decodeBase64Body(std::string_view(text, static_cast<std::size_t>(std::max(0L, length))))
              .bytes;
    return kOk;
}

// Looks for a month name with a day before it and a year and a time after it; the weekday is not
// read. "Tue, 5 Mar 2019 10:00:00 +0200" matches at "Mar" and gives 08:00 UTC.
std::optional<std::time_t> Email::readDate(std::string_view text) {
    const std::vector<std::string_view> tokens = dateTokens(text);
    // Starts at 1 because the day precedes the month, and stops while a year and a time can still
    // follow it.
    for (std::size_t m = 1; m + 2 < tokens.size(); ++m) {
        const int month = monthIndex(tokens[m]);
        std::tm at{};
        int year = 0;
        if (month < 0 || !parseNumber(tokens[m - 1], at.tm_mday) ||
            !parseNumber(tokens[m + 1], year) || !readTime(tokens[m + 2], at))
            continue;
        if (at.tm_mday < 1 || at.tm_mday > 31) continue;
        // Two-digit years as RFC 5322 reads them; three digits count from 1900.
        if (tokens[m + 1].size() == 2) year += year < 50 ? 2000 : 1900;
        if (tokens[m + 1].size() == 3) year += 1900;
        at.tm_mon = month;
        at.tm_year = year - 1900;
        std::time_t value = 0;
        const std::optional<int> offset =
            m + 3 < tokens.size() ? zoneOffset(tokens[m + 3]) : std::nullopt;
        // With a zone the fields are read as UTC and the offset is subtracted. Without a known
        // zone they are local time, and -1 lets mktime() work out whether summer time applies.
        if (offset) {
            value = timegm(&at) - *offset;
        } else {
            at.tm_isdst = -1;
            value = std::mktime(&at);
        }
        // setDateEmail() stores the value in 32 bits, so a date outside that range is refused
        // instead of being cut off by the cast.
        if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// A null text is read as an empty one, which contains no date. When no date is found, the stored
// date and changed_ stay as they were.
std::int32_t Email::setDateEmail(const char* text) {
    std::optional<std::time_t> value;
    {
        MorMutexLock lock(mutex_);
        value = readDate(text == nullptr ? std::string_view() : std::string_view(text));
    }
    if (!value) return kModelNoText;
    dateEmail_ = static_cast<std::int32_t>(*value);
    changed_ = true;
    return kOk;
}
