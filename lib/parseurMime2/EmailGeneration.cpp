// Building a complete mail text from the model (basic header block, then the single part's own
// header lines and content or a multipart body with a fresh boundary), and the date's text form.
#include "Email.h"

#include "LibraryClock.h"
#include "ModelRandom.h"
#include "ResultCodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

using namespace MorvResult;

namespace {

// A header text outside ASCII travels as one ISO-8859-1 encoded word (RFC 2047).
std::string headerText(const std::string& text) {
    // The bytes are compared as unsigned because a plain char may be signed, and 0xE9 would then
    // count as below 0x80. CR and LF also fail the test, so they leave here as "=0D" and "=0A" and
    // cannot end the header line early.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r' && c != '\n';
    });
    if (ascii) return text;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string word = "=?ISO-8859-1?Q?";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // An underscore stands for a space in this encoding, so a real underscore takes the hex
        // branch and becomes "=5F". The bytes "Caf", E9, space, "1" give
        // "=?ISO-8859-1?Q?Caf=E9_1?=".
        if (c == ' ') {
            word += '_';
        } else if (std::isalnum(c) != 0 && c < 0x80) {
            word += ch;
        } else {
            word += '=';
            word += kHex[c >> 4];
            word += kHex[c & 0x0F];
        }
    }
    return word + "?=";
}

// Joins a part's header lines, an empty line and its encoded content. Both callers run the part's
// generateEml() first, so that the header and content read here are the regenerated ones.
std::string segmentOf(MailPart& part) {
    std::int32_t length = 0;
    part.getAllHeaderLenght(length);
    // The extra byte leaves room for a terminating zero, which the resize below cuts off again
    // before the content is appended.
    std::string segment(static_cast<std::size_t>(length) + 1, '\0');
    part.getAllHeader(segment.data());
    segment.resize(static_cast<std::size_t>(length));
    segment += "\r\n";
    segment.append(part.encodedView());
    return segment;
}

}  // namespace

std::int32_t Email::getDateEmail(std::string& text) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    {
        MorMutexLock lock(mutex_);
        const std::time_t at = dateEmail_;
        localtime_r(&at, &local);
    }
    // English names whatever the locale, and the zone of that very instant (hours and minutes),
    // so that the text names the same instant.
    const long offset = local.tm_gmtoff;
    // Hours and minutes are taken from the magnitude, so the minus sign is written once: an offset
    // of -19800 seconds gives 19800 / 3600 = 5 and 1800 / 60 = 30, printed as "-0530".
    const long magnitude = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    text = buffer;
    return kOk;
}

// Copies the terminating zero too, so dst needs one byte more than getBasicHeaderLenght() reports.
// That method answers 0 with kOk when there is no header, while this one returns an error and
// leaves dst alone.
std::int32_t Email::getBasicHeader(char* dst) const {
    if (!basicHeader_ || dst == nullptr) return kModelNoBasicHeader;
    std::memcpy(dst, basicHeader_->c_str(), basicHeader_->size() + 1);
    return kOk;
}

std::int32_t Email::getBasicHeaderLenght(long& length) const {
    length = basicHeader_ ? static_cast<long>(basicHeader_->size()) : 0;
    return kOk;
}

// Builds a candidate from the time and a random number and tries again while a segment contains
// it. The search through the segments is what makes the boundary usable, so they must be complete
// before the call.
std::int32_t Email::generateUniqueBoundary(std::string& boundary,
                                           const std::vector<std::string>& segments) {
    for (;;) {
        const std::tm now = LibraryClock::LocalNow();
        char text[96];
        // The fields are not padded and the month counts from 0: 5 March 2019, 10:07:03 with
        // random number 42 gives "mpart_522019107342".
        std::snprintf(text, sizeof text, "mpart_%i%i%i%i%i%i%i", now.tm_mday, now.tm_mon,
                      now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec, ModelRandom::next());
        const bool used = std::any_of(segments.begin(), segments.end(), [&](const std::string& s) {
            return s.find(text) != std::string::npos;
        });
        if (!used) {
            boundary = text;
            return kOk;
        }
    }
}

std::int32_t Email::getMultiPartFromPartList(std::string& body, std::string& header,
                                             const std::vector<MailPart*>& parts,
                                             bool alternative) {
    try {
        std::vector<std::string> segments;
        for (MailPart* part : parts) {
            part->generateEml();
            bool hasViews = false;
            part->asAlternativeView(hasViews);
            // In an alternative group the first part still has its views, so the flag must win
            // here; otherwise the same group would be built again without end.
            if (!hasViews || alternative) {
                segments.push_back(segmentOf(*part));
                continue;
            }
            // The part itself comes first and its views follow in order. parseMultiPart() relies
            // on the same order when it hangs the later parts on the first one.
            std::vector<MailPart*> group{part};
            std::int32_t views = 0;
            part->getNumberOfAlternativeView(views);
            for (std::int32_t v = 0; v < views; ++v) {
                MailPart* view = nullptr;
                part->getAlternativeViewAt(v, view);
                group.push_back(view);
            }
            std::string groupBody;
            std::string groupHeader;
            if (const std::int32_t made =
                    getMultiPartFromPartList(groupBody, groupHeader, group, true);
                made != kOk)
                return made;
            segments.push_back(groupHeader + "\r\n" + groupBody);
        }
        std::string boundary;
        // Nested groups are already among the segments with their own boundaries, so the outer
        // boundary cannot be contained in an inner one.
        generateUniqueBoundary(boundary, segments);
        header = std::string("Content-Type: multipart/") + (alternative ? "alternative" : "mixed") +
                 ";boundary=\"" + boundary + "\"\r\n";
        body.clear();
        // The line end after a segment belongs to the next delimiter, and segmentEnd() takes it
        // off again when the mail is read.
        for (const std::string& segment : segments)
            body += "--" + boundary + "\r\n" + segment + "\r\n";
        body += "--" + boundary + "--";
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

std::int32_t Email::generateEml() {
    try {
        std::string date;
        getDateEmail(date);
        std::string block = "Mime-Version: 1.0\r\nTo: " + headerText(emailTo_) +
                            "\r\nFrom: " + headerText(emailFrom_) +
                            "\r\nSubject: " + headerText(subject_) + "\r\nDate: " + date + "\r\n";
        if (!emailCC_.empty()) block += "Cc: " + headerText(emailCC_) + "\r\n";
        if (!emailBCC_.empty()) block += "Bcc: " + headerText(emailBCC_) + "\r\n";
        if (replyTo_ && !replyTo_->empty()) block += "Reply-to: " + headerText(*replyTo_) + "\r\n";
        if (typeEmail_ == 3 || typeEmail_ == 4) {
            if (decrypted_) block += "X-SMIME-DECRYPTED\r\n";
        } else if (typeEmail_ == 1 || typeEmail_ == 2) {
            block += decrypted_ ? "X-MORVELLA-DECRYPTED\r\n" : "X-MORVELLA : 1\r\n";
        }
        // Stored before the check for parts, so the basic header is up to date even when
        // kModelNoParts is returned.
        basicHeader_ = block;

        if (parts_.empty()) return kModelNoParts;
        bool hasViews = false;
        parts_.front()->asAlternativeView(hasViews);
        std::string text;
        // A single part with views also needs a multipart body: a mixed one whose one segment is
        // the alternative group.
        if (parts_.size() > 1 || hasViews) {
            std::vector<MailPart*> list;
            for (const auto& part : parts_) list.push_back(part.get());
            std::string body;
            std::string header;
            if (const std::int32_t made = getMultiPartFromPartList(body, header, list, false);
                made != kOk)
                return made;
            text = block + header + "\r\n" + body;
            otherHeader_ = header;
            encodedContent_ = std::move(body);
        } else {
            MailPart& part = *parts_.front();
            part.generateEml();
            const std::string segment = segmentOf(part);
            // Everything before the content is header lines plus the empty line. With 40 bytes of
            // headers and 10 of content the segment has 52 bytes, split is 42, and the substring
            // keeps the 40 header bytes.
            const std::size_t split = segment.size() - part.encodedView().size();
            otherHeader_ = segment.substr(0, split - 2);
            encodedContent_ = std::string(part.encodedView());
            text = block + segment;
        }
        encodedBodyStart_ = std::string::npos;

        // initFromEml() below starts with clearObj(), so the status and the identifier are taken
        // out first and put back once the new text has been parsed.
        const std::int32_t status = emailStatus_;
        std::string id(kIdentifierBytes, '\0');
        getIDUnique(id.data());
        const std::string identifier = id.c_str();
        initFromEml(text.data(), static_cast<long>(text.size()));
        emailStatus_ = status;
        setIDUnique(identifier.c_str());
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    return kOk;
}

// Regenerates the text and saves it when the model has changed and holds content. A failed
// generation returns before save(), and an unchanged mail just reports the last error.
std::int32_t Email::saveParsedEmail() {
    if (changed_ && mailContent_) {
        if (const std::int32_t generated = generateEml(); generated != kOk) return generated;
        save();
    }
    return lastError_;
}
