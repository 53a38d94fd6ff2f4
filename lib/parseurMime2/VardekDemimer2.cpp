/*
 * Unpacks one mail into files. VardekDemimer2 parses the mail in place and takes its parts in
 * order until one cannot be fetched. For each, writePart has chooseOutput pick the kind, name and
 * failure code from the header fields, then passes the decoded body to the shared VardekOutput,
 * whose count of written files helps decide the final result.
 */
#include "VardekDemimer2.h"

#include "Email.h"
#include "ResultCodes.h"
#include "VardekMemory.h"
#include "VardekOutput.h"

#include <cctype>
#include <string>

using namespace MorvResult;

namespace {

std::string asFolder(std::string_view folder) {
    std::string path(folder);
    if (!path.ends_with('/')) path += '/';
    return path;
}

// The copy getter also writes a terminator, hence the extra byte in the buffer; the final resize
// drops it again.
template <typename Length, typename Copy>
std::string textOf(const MailPart& part, Length length, Copy copy) {
    std::int32_t size = 0;
    (part.*length)(size);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    (part.*copy)(text.data());
    text.resize(static_cast<std::size_t>(size));
    return text;
}

struct Output {
    std::int32_t kind;
    std::string name;
    std::int32_t failure;
};

// A name outranks the type: a text/plain part named "a.txt" becomes an attachment, not the mail's
// text. fileName is preferred to pjName.
Output chooseOutput(const MailPart& part) {
    const std::string fileName = textOf(part, &MailPart::getFileNameLenght, &MailPart::getFileName);
    const std::string pjName = textOf(part, &MailPart::getPjNameLenght, &MailPart::getPjName);
    std::string type = textOf(part, &MailPart::getContentTypeLenght, &MailPart::getContentType);
    // Lowered so that "Text/HTML" matches the literals below.
    MyLowerCasePerso(type.data());
    const std::string disposition =
        textOf(part, &MailPart::getContentDispositionLenght, &MailPart::getContentDisposition);
    const std::string encoding =
        textOf(part, &MailPart::getTransferEncodingLenght, &MailPart::getTransferEncoding);
    // Only a part with none of these fields counts as plain text. One that has just a disposition
    // keeps its empty type and ends as a nameless attachment, which writePart refuses.
    if (pjName.empty() && fileName.empty() && type.empty() && disposition.empty() &&
        encoding.empty())
        type = "text/plain";
    if (!fileName.empty()) return {kVardekAttachment, fileName, kDemimer2AttachmentNotWritten};
    if (!pjName.empty()) return {kVardekAttachment, pjName, kDemimer2AttachmentNotWritten};
    if (type == "text/plain") return {kVardekText, {}, kDemimer2BodyNotWritten};
    if (type == "text/html") return {kVardekHtml, {}, kDemimer2HtmlNotWritten};
    return {kVardekAttachment, {}, kDemimer2AttachmentNotWritten};
}

std::int32_t writePart(MailPart& part, VardekOutput& output) {
    const Output chosen = chooseOutput(part);
    if (chosen.kind == kVardekAttachment && chosen.name.empty()) {
        vardlog("Partie sans nom non ecrite", "");
        return chosen.failure;
    }
    std::int32_t length = 0;
    // Called for its effect, not for length: it decodes the body that decodedView then exposes.
    part.getDecodedContentLenght(length);
    const std::int32_t saved = output.save(chosen.kind, part.decodedView(), chosen.name);
    // The general failure becomes the code for this kind of output; other codes from save pass
    // unchanged.
    if (saved == kFailed) return chosen.failure;
    return saved;
}

}  // namespace

std::int32_t VardekDemimer2(std::string_view mail, std::string_view mailFolder,
                            std::string_view htmlFolder, std::string_view attachmentFolder) {
    Email email;
    // The mail outlives the message: it is read in place.
    const std::int32_t parsed = email.initFromBorrowedEml(mail);
    long count = 0;
    email.getNumberOfPart(count);
    VardekOutput output(asFolder(mailFolder), asFolder(htmlFolder), asFolder(attachmentFolder),
                        false);
    std::int32_t result = kOk;
    for (long i = 0; i < count; ++i) {
        MailPart* part = nullptr;
        if (email.getMailPartAt(i, part) != kOk || part == nullptr) break;
        result = writePart(*part, output);
        // Written parts are not needed again: their memory goes back at once.
        part->unload();
    }
    // Tested after the loop, so the parts that the message does yield are still processed before
    // this code is returned.
    if (parsed == kMimeTooDeep) return kMimeTooDeep;
    // A mail of which no file was written is never reported unpacked.
    return result == kOk && output.filesWritten() == 0 ? kModelNoParts : result;
}

// Works in place up to the first NUL. The cast to unsigned char matters because std::tolower is
// undefined for negative values other than EOF, which bytes above 127 can become as plain char.
void MyLowerCasePerso(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}
