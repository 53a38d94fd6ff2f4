// Where the MIME unpacker writes the parts of one mail: the mail, HTML and attachment folders
// (or, in file mode, three file paths). No part ever replaces the file of another part of the
// same mail, and no name taken from the mail leads out of the attachment folder.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Kinds of MIME parts.
enum VardekKind : std::int32_t {
    kVardekText = 0,
    kVardekAttachment = 1,
    kVardekHtml = 2,
    kVardekRtf = 3,
};

class VardekOutput {
public:
    // In folder mode each argument is a path prefix ending with the path separator; in file
    // mode (foldersAreFiles) each is the full path of the file to write.
    VardekOutput(std::string_view mailFolder, std::string_view htmlFolder,
                 std::string_view attachmentFolder, bool foldersAreFiles);

    // Writes one part: kind 0 as "corps.txt" in the mail folder, kind 2 as "corps.html" in the
    // HTML folder, kinds 1 and 3 under fileName (RTF: "message.rtf" when it has none) in the
    // attachment folder. A path already written for this mail gets a numbered name
    // ("corps-2.txt"; a long name is shortened before its number, SafeName::numbered). Returns 0
    // (also when nothing is to be written: a kind above 3, or an empty text or HTML path in file
    // mode), kMimeBadName for a refused attachment name, or kFailed when the file cannot be
    // created or written.
    std::int32_t save(std::int32_t kind, std::string_view data, std::string_view fileName);

    // Writes data to the attachment folder argument itself, with no name appended.
    std::int32_t saveAtAttachmentPath(std::string_view data);

    // Bytes written so far.
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    // Files created so far.
    std::size_t filesWritten() const { return written_.size(); }

private:
    std::int32_t pathFor(std::int32_t kind, std::string_view fileName, std::string& path) const;
    std::string unusedPath(const std::string& path);
    std::int32_t write(const std::string& path, std::string_view data);

    std::string mailFolder_;
    std::string htmlFolder_;
    std::string attachmentFolder_;
    bool foldersAreFiles_;
    std::set<std::string> written_;
    // For each path written, the number from which its numbered names are tried next.
    std::map<std::string, unsigned> nextNumber_;
    std::uint64_t bytesWritten_ = 0;
};
