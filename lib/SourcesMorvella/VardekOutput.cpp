#include "VardekOutput.h"

#include "ResultCodes.h"
#include "SafeName.h"
#include "VardekMemory.h"

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

VardekOutput::VardekOutput(std::string_view mailFolder, std::string_view htmlFolder,
                           std::string_view attachmentFolder, bool foldersAreFiles)
    : mailFolder_(mailFolder),
      htmlFolder_(htmlFolder),
      attachmentFolder_(attachmentFolder),
      foldersAreFiles_(foldersAreFiles) {}

std::int32_t VardekOutput::save(std::int32_t kind, std::string_view data,
                                std::string_view fileName) {
    if (kind < kVardekText || kind > kVardekRtf) return MorvResult::kOk;
    std::string path;
    if (const std::int32_t refused = pathFor(kind, fileName, path); refused != MorvResult::kOk)
        return refused;
    if (path.empty()) {
        // File mode: no text or HTML path means that part is not wanted.
        return kind == kVardekText || kind == kVardekHtml ? MorvResult::kOk : MorvResult::kFailed;
    }
    return write(unusedPath(path), data);
}

std::int32_t VardekOutput::saveAtAttachmentPath(std::string_view data) {
    return write(unusedPath(attachmentFolder_), data);
}

std::int32_t VardekOutput::pathFor(std::int32_t kind, std::string_view fileName,
                                   std::string& path) const {
    if (foldersAreFiles_) {
        path = kind == kVardekText   ? mailFolder_
               : kind == kVardekHtml ? htmlFolder_
                                     : attachmentFolder_;
        return MorvResult::kOk;
    }
    if (kind == kVardekText) {
        path = mailFolder_ + "corps.txt";
        return MorvResult::kOk;
    }
    if (kind == kVardekHtml) {
        path = htmlFolder_ + "corps.html";
        return MorvResult::kOk;
    }
    if (kind == kVardekRtf && fileName.empty()) fileName = "message.rtf";
    const auto safe = SafeName::check(fileName, SafeName::Origin::FileName);
    if (!safe) {
        vardlog("Nom de piece jointe refuse", std::string(fileName).c_str());
        return MorvResult::kMimeBadName;
    }
    path = attachmentFolder_ + *safe;
    return MorvResult::kOk;
}

std::string VardekOutput::unusedPath(const std::string& path) {
    if (!written_.contains(path)) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view folder = std::string_view(path).substr(0, nameStart);
    const std::string_view name = std::string_view(path).substr(nameStart);
    // Paths are never given back, so every number below the one tried last is still taken: the
    // search goes on from there, and a mail of thousands of parts of one name is numbered in
    // one pass instead of trying "-2", "-3" ... again for each part.
    unsigned& n = nextNumber_.try_emplace(path, 2).first->second;
    for (;; ++n) {
        std::string candidate = std::string(folder) + SafeName::numbered(name, n);
        if (!written_.contains(candidate)) return candidate;
    }
}

std::int32_t VardekOutput::write(const std::string& path, std::string_view data) {
    File file(std::fopen(path.c_str(), "w+b"));
    if (!file) return MorvResult::kFailed;
    written_.insert(path);
    const bool written = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) return MorvResult::kFailed;
    bytesWritten_ += data.size();
    return MorvResult::kOk;
}
