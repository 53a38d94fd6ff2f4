// The MIME unpacker: writes the parts of a received mail into files (the text body as
// "corps.txt", the HTML body as "corps.html", attachments under their own names), decoding
// Base64 and quoted-printable bodies on the way (a body is decoded only as its transfer
// encoding says).
#pragma once

#include "VardekOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One part, classified and decoded.
struct VardekPart {
    std::string data;
    std::string fileName;  // attachments and RTF parts; as the mail gives it (not yet checked)
    std::int32_t kind = kVardekText;
};

// What a walk over multipart bodies carries from part to part.
struct VardekContext {
    VardekOutput& output;
    std::int32_t subjectCharset = 0;     // GetEncodingSubject of the mail
    std::int32_t attachmentCounter = 1;  // names unnamed attachments "1.txt", "2.txt" ...
    int depth = 0;                       // multipart levels entered
};

// Multipart levels followed below the mail's own.
inline constexpr int kVardekMaxNesting = 32;

// Classifies and decodes one part (headers first). Returns 0.
std::int32_t processdata(std::string_view part, VardekPart& out, std::int32_t subjectCharset,
                         std::int32_t& attachmentCounter);

// Writes one part through the output (see VardekOutput::save).
std::int32_t VardekEnregistrerDonnees(VardekOutput& output, const VardekPart& part);

// Walks the parts between the first occurrence of boundary ("--" + value) in text and its
// closing marker. Returns 0 when every part handled was written; the first part's failure code
// when one failed (the walk still goes on with the others); kFailed when the boundary or the
// closing marker is missing or no part has a Content-Type header; kMimeTooDeep when the parts
// nest too deep.
std::int32_t vardekTraiterBlock(std::string_view text, std::string_view boundary,
                                VardekContext& context);

// The part between the first occurrence of boundary at or after position and the next one,
// classified and decoded without the unpacker's naming, RTF and subject rules; position moves to
// the next occurrence. Returns 0, or kFailed (position -1) when either occurrence is missing.
std::int32_t GetDataBlock(std::string_view boundary, std::ptrdiff_t& position,
                          std::string_view text, VardekPart& out);

// Unpacks a whole mail (headers, blank line, body). Returns 0, or kMimeUnpackFailed on any
// failure (files already written stay).
std::int32_t VardekDemimer(std::string_view mail, std::string_view mailFolder,
                           std::string_view htmlFolder, std::string_view attachmentFolder,
                           std::int32_t foldersarefiles);
