// The second MIME unpacker: parses a received mail with the mail model and writes the decoded
// content of each part: the plain-text body as "corps.txt" in the mail folder, the HTML body as
// "corps.html" in the HTML folder, each named part under its name in the attachment folder.
// Names taken from the mail pass the safe-name gate and never replace the file of another part.
#pragma once

#include <cstdint>
#include <string_view>

// The result of the last part handled: 0 when its file was written; kDemimer2BodyNotWritten,
// kDemimer2HtmlNotWritten or kDemimer2AttachmentNotWritten when its file cannot be written (an
// unnamed part of another type is never written: the last code); kMimeBadName when its name is
// refused; kMimeTooDeep when the parts nest deeper than followed (the parts above that depth are
// still written); kModelNoParts when the mail has no part at all, so that nothing is written. A
// multipart body in which no part is found, the mail's or a nested one's, is written whole as a
// text body.
std::int32_t VardekDemimer2(std::string_view mail, std::string_view mailFolder,
                            std::string_view htmlFolder, std::string_view attachmentFolder);

// Lower-cases every character of the text in place.
void MyLowerCasePerso(char* text);

// A class without fields, kept for its users.
class EmailParseur {
public:
    EmailParseur() = default;
};
