/*
 * Takes a mail apart and saves its pieces through one VardekOutput. VardekDemimer picks the route:
 * with a boundary parameter the text after it goes to walk, otherwise the whole mail is one part.
 * walk cuts its block at the boundaries and gives segments with a Content-Type to handleSegment,
 * which walks a nested multipart or has classify decode the segment before saving it. The
 * VardekContext passed down shares the output, the subject's charset, the attachment counter and
 * the depth between levels. GetDataBlock and processdata only classify and save nothing.
 */
#include "MimeUnpacker.h"

#include "MimeBase64.h"
#include "MimeEncodedWords.h"
#include "MimeLatin1.h"
#include "MimeParameters.h"
#include "MimePartView.h"
#include "MimeQuotedPrintable.h"
#include "MimeSearch.h"
#include "ResultCodes.h"

namespace {

// How a part is classified: the unpacker's own rules, or the plainer ones of GetDataBlock.
struct ClassifyRules {
    bool inlineIsAttachment;
    // When off, an attachment without a name keeps an empty fileName and the counter is not
    // touched.
    bool namesUnnamedAttachments;
    bool rtf;
    // Reaches plain bodies only: attachments, Base64 bodies and HTML return from classify before
    // plainBody is called.
    bool subjectCharset;
    // When off, a quoted-printable HTML body is copied still encoded, while a plain body is
    // decoded under either set of rules.
    bool quotedPrintableHtml;
};
constexpr ClassifyRules kUnpackerRules{true, true, true, true, true};
constexpr ClassifyRules kDataBlockRules{false, false, false, false, false};

bool isBase64(const MimePartView& part) {
    return part.has("Content-Transfer-Encoding: base64");
}

bool isQuotedPrintable(const MimePartView& part) {
    return part.has("Content-Transfer-Encoding: quoted-printable");
}

// An attachment's bytes as its transfer encoding gives them.
std::string attachmentData(const MimePartView& part) {
    if (isBase64(part)) return decodeBase64Body(part.body()).bytes;
    if (isQuotedPrintable(part)) return Convert7bitsToWin(part.body());
    return std::string(part.body());
}

bool isAttachment(const MimePartView& part, const ClassifyRules& rules) {
    return part.has("Content-disposition: attachment") ||
           (rules.inlineIsAttachment && part.has("Content-disposition: inline"));
}

// A plain (non-HTML, non-Base64) body: quoted-printable decoding when its transfer encoding says
// so (7bit, 8bit, binary and undeclared bodies stand as they are: an "=" there is text), and the
// single-byte conversion under a UTF-8 subject.
std::string plainBody(const MimePartView& part, const ClassifyRules& rules,
                      std::int32_t subjectCharset) {
    std::string text =
        isQuotedPrintable(part) ? Convert7bitsToWin(part.body()) : std::string(part.body());
    if (rules.subjectCharset && subjectCharset == kMimeCharsetUtf8)
        return VardekConvertUTF8ToPC(text);
    return text;
}

// The order of the tests decides the kind: an attachment stays one even when it holds HTML, and
// Base64 is settled before the search for HTML tags, which would see only encoded text. The
// counter moves only when a name is made up.
void classify(const MimePartView& part, const ClassifyRules& rules, std::int32_t subjectCharset,
              std::int32_t& attachmentCounter, VardekPart& out) {
    // Clears what an earlier part left in out and sets the kind back to text, which a part
    // matching no test below keeps.
    out = {};
    if (isAttachment(part, rules)) {
        out.kind = kVardekAttachment;
        // The header is unfolded first so that a name on a continuation line is read as part of
        // its field.
        ExtractFileName(unfoldHeader(part.headers()), out.fileName);
        // With the counter at 1 the part becomes "1.txt" and the next unnamed one "2.txt".
        if (out.fileName.empty() && rules.namesUnnamedAttachments)
            out.fileName = std::to_string(attachmentCounter++) + ".txt";
        out.data = attachmentData(part);
        return;
    }
    // Sets only kind and name and does not return, because the body still has to be decoded below;
    // a part that also passes an HTML test there ends up as HTML.
    if (rules.rtf && part.has("Content-Type: application/rtf")) {
        out.kind = kVardekRtf;
        ExtractFileName(unfoldHeader(part.headers()), out.fileName);
    }
    if (isBase64(part)) {
        // Base64 HTML is HTML still.
        if (part.has("Content-Type: text/html")) out.kind = kVardekHtml;
        out.data = decodeBase64Body(part.body()).bytes;
        return;
    }
    if (part.isHtml()) {
        out.kind = kVardekHtml;
        const bool decode = rules.quotedPrintableHtml && isQuotedPrintable(part);
        out.data = decode ? Convert7bitsToWin(part.body()) : std::string(part.body());
        return;
    }
    out.data = plainBody(part, rules, subjectCharset);
}

// The default value, failed and without parts, is what walk returns when the boundary or its
// closing marker is missing.
struct WalkOutcome {
    std::int32_t code = MorvResult::kFailed;
    bool foundParts = false;  // the block was there and at least one part was handled
};

WalkOutcome walk(std::string_view text, std::string_view boundary, VardekContext& context);

// One segment between two boundaries: a nested multipart is walked; anything else, and a nested
// multipart without parts, is handled as a single part.
std::int32_t handleSegment(const MimePartView& part, VardekContext& context) {
    if (part.isMultipart()) {
        // Cutting at the Content-Type field makes end an offset into from, so the nested walk must
        // take its text from there too.
        const std::string_view from = part.text().substr(part.contentTypeAt());
        std::string nested;
        if (const std::ptrdiff_t end = GetBoundaryValue(from, nested); end > 0) {
            // The mail's own level has depth 0, so 32 nested levels are entered and the next one
            // is refused. The refusal becomes this segment's code, and the walk above goes on with
            // its other segments.
            if (context.depth >= kVardekMaxNesting) return MorvResult::kMimeTooDeep;
            ++context.depth;
            const WalkOutcome outcome = walk(from.substr(end), nested, context);
            // Restored so that the following segments of this level start from the same depth.
            --context.depth;
            // Without parts nothing was saved by the nested walk, so falling through to the
            // single-part handling cannot write the same content twice.
            if (outcome.foundParts) return outcome.code;
        }
    }
    VardekPart out;
    classify(part, kUnpackerRules, context.subjectCharset, context.attachmentCounter, out);
    return VardekEnregistrerDonnees(context.output, out);
}

// With boundary "--b" the text "--b P1 --b P2 --b--" gives the segments " P1 ", " P2 " and "--".
// The last one has no Content-Type and is skipped, as is any other segment without that field.
WalkOutcome walk(std::string_view text, std::string_view boundary, VardekContext& context) {
    const std::size_t first = text.find(boundary);
    if (boundary.empty() || first == std::string_view::npos) return {};
    const std::string closing = std::string(boundary) + "--";
    // The search starts after the first boundary, so a text whose only boundary is the closing
    // marker yields no block.
    const std::size_t close = text.find(closing, first + boundary.size());
    if (close == std::string_view::npos) return {};
    const std::size_t blockStart = first + boundary.size();
    // The closing marker stays in the block because its leading boundary is what ends the last
    // part.
    const std::string_view block = text.substr(blockStart, close + closing.size() - blockStart);

    WalkOutcome outcome{MorvResult::kOk, false};
    for (std::size_t pos = 0;;) {
        const std::size_t next = block.find(boundary, pos);
        // When no boundary follows, the length is npos and substr takes the rest of the block.
        MimePartView part(block.substr(pos, next == std::string_view::npos ? next : next - pos));
        if (part.has("Content-Type:")) {
            // Must come before the part is handled, or a body saved as it stands would end with
            // the line break that belongs to the boundary.
            part.dropFinalLineBreak();
            outcome.foundParts = true;
            const std::int32_t code = handleSegment(part, context);
            // The first failure is the one reported; the other parts are still written.
            if (outcome.code == MorvResult::kOk) outcome.code = code;
        }
        if (next == std::string_view::npos) break;
        pos = next + boundary.size();
    }
    // Keeps the initial kOk from being reported when no segment had a Content-Type.
    if (!outcome.foundParts) outcome.code = MorvResult::kFailed;
    return outcome;
}

// Searches the whole mail without case, not just its header block.
bool isSmime(std::string_view mail) {
    return LongPosFrom("application/x-pkcs7-mime", mail, 0) >= 0 ||
           LongPosFrom("application/pkcs7-mime", mail, 0) >= 0;
}

std::int32_t unpackSinglePart(std::string_view mail, VardekOutput& output) {
    const MimePartView part(mail);
    std::int32_t code = MorvResult::kOk;
    if (isSmime(mail)) {
        code = output.saveAtAttachmentPath(decodeBase64Body(part.body()).bytes);
    } else {
        const std::int32_t kind = part.isHtml() ? kVardekHtml : kVardekText;
        if (isQuotedPrintable(part)) {
            code = output.save(kind, Convert7bitsToWin(part.body()), {});
        } else {
            code = output.save(kind, part.body(), {});
        }
    }
    // A save that reports success but leaves the output's byte count at 0 is a failure too, so a
    // mail with nothing to write does not count as unpacked.
    return code == MorvResult::kOk && output.bytesWritten() > 0 ? MorvResult::kOk
                                                                : MorvResult::kMimeUnpackFailed;
}

}  // namespace

std::int32_t processdata(std::string_view part, VardekPart& out, std::int32_t subjectCharset,
                         std::int32_t& attachmentCounter) {
    classify(MimePartView(part), kUnpackerRules, subjectCharset, attachmentCounter, out);
    return MorvResult::kOk;
}

std::int32_t VardekEnregistrerDonnees(VardekOutput& output, const VardekPart& part) {
    return output.save(part.kind, part.data, part.fileName);
}

std::int32_t vardekTraiterBlock(std::string_view text, std::string_view boundary,
                                VardekContext& context) {
    return walk(text, boundary, context).code;
}

// Meant to be called repeatedly: position is left on the boundary that ended this part, which then
// opens the next one. At the closing marker no further boundary follows, so the call fails and
// sets position to -1. A negative position is read as 0, so calling again after that starts the
// text over.
std::int32_t GetDataBlock(std::string_view boundary, std::ptrdiff_t& position,
                          std::string_view text, VardekPart& out) {
    out = {};
    const std::size_t from = position < 0 ? 0 : static_cast<std::size_t>(position);
    const std::size_t first = boundary.empty() ? std::string_view::npos : text.find(boundary, from);
    const std::size_t start = first == std::string_view::npos ? first : first + boundary.size();
    const std::size_t next = start == std::string_view::npos ? start : text.find(boundary, start);
    if (next == std::string_view::npos) {
        position = -1;
        return MorvResult::kFailed;
    }
    position = static_cast<std::ptrdiff_t>(next);
    MimePartView part(text.substr(start, next - start));
    part.dropFinalLineBreak();
    // Only fills the parameter: the data block rules make up no names, so classify never reads it.
    std::int32_t noCounter = 0;
    classify(part, kDataBlockRules, kMimeCharsetOther, noCounter, out);
    return MorvResult::kOk;
}

std::int32_t VardekDemimer(std::string_view mail, std::string_view mailFolder,
                           std::string_view htmlFolder, std::string_view attachmentFolder,
                           std::int32_t foldersarefiles) {
    VardekOutput output(mailFolder, htmlFolder, attachmentFolder, foldersarefiles != 0);
    std::string boundary;
    if (const std::ptrdiff_t end = GetBoundaryValue(mail, boundary); end > 0) {
        // Built anew for each mail, so made-up attachment names start at "1.txt" again.
        VardekContext context{output, GetEncodingSubject(mail)};
        const std::int32_t walked = vardekTraiterBlock(mail.substr(end), boundary, context);
        // Every walk failure, whether a missing marker, too deep nesting or a failed save, comes
        // back as the same code.
        return walked == MorvResult::kOk ? MorvResult::kOk : MorvResult::kMimeUnpackFailed;
    }
    return unpackSinglePart(mail, output);
}
