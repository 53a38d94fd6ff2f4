/*
 * Reads and rewrites the sender and recipient resources in a queue file's AppleDouble sidecar.
 * Both entry points start with loadFork, which checks the file, reads the sidecar and parses the
 * resource fork out of it. ReadEnvelope then picks the strings from the parsed fork. WriteEnvelope
 * changes the fork in memory, builds it back into the sidecar's image and replaces the sidecar in
 * one final step, so any earlier failure leaves the disk untouched.
 */
#include "QueueEnvelope.h"

#include <sys/stat.h>

#include <optional>

#include "AppleDouble.h"
#include "ByteStream.h"
#include "ResourceFile.h"
#include "ResultCodes.h"
#include "TypFileRef.h"

namespace QueueEnvelope {
namespace {

constexpr std::uint32_t kSenderType = ResourceFile::TypeCode("STR ");
constexpr std::uint32_t kRecipientsType = ResourceFile::TypeCode("STR#");
constexpr std::uint32_t kBodyType = ResourceFile::TypeCode("BODY");
constexpr std::uint8_t kBody[] = {0x20, 0x32, 0x32, 0x38};
// A resource fork's data offsets are 24-bit; the sidecar's other entries stay small.
constexpr std::uint64_t kMaxSidecarBytes = 64u << 20;

// stat follows symbolic links, so a link to a regular file passes; a folder or a device does not.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A queue file's sidecar and its resource fork, read and parsed.
struct ForkOnDisk {
    std::string sidecar;
    AppleDouble::File file;
    ResourceFile::Fork fork;
};

// Tells a missing queue file apart from a sidecar that is missing, over the size limit or
// unparsable. out.file and out.fork are filled only after both parses succeeded.
std::int32_t loadFork(const std::string& path, ForkOnDisk& out) {
    if (!isRegularFile(path)) return MorvResult::kEnvelopeNoFile;
    out.sidecar = AppleDouble::SidecarPath(path);
    Bytes bytes;
    if (ReadWholeFile(out.sidecar, bytes, kMaxSidecarBytes) != MorvResult::kOk) {
        return MorvResult::kEnvelopeNoFork;
    }
    auto file = AppleDouble::Parse(bytes);
    const AppleDouble::Entry* entry = file ? file->Find(AppleDouble::kResourceForkEntry) : nullptr;
    // On success the resource fork entry therefore exists, which WriteEnvelope relies on when it
    // stores the new image.
    if (entry == nullptr || entry->bytes.empty()) return MorvResult::kEnvelopeNoFork;
    auto fork = ResourceFile::Parse(entry->bytes);
    if (!fork) return MorvResult::kEnvelopeNoFork;
    out.file = std::move(*file);
    out.fork = std::move(*fork);
    return MorvResult::kOk;
}

// A length byte and that many bytes, cut at the end of the resource.
std::string countedString(std::span<const std::uint8_t> data, std::size_t at) {
    if (at >= data.size()) return {};
    // For the bytes 5, 'a', 'b' the length is min(5, 3 - 0 - 1) = 2, which gives "ab".
    const std::size_t length = std::min<std::size_t>(data[at], data.size() - at - 1);
    return std::string(reinterpret_cast<const char*>(data.data()) + at + 1, length);
}

// The strings have no index, so the list is walked from the front. In 0 2, 1 'a', 2 'b' 'c'
// recipient 2 is reached by stepping from offset 2 to 4 and is "bc".
std::int32_t recipient(std::span<const std::uint8_t> list, std::int32_t numdest,
                       std::string& dest) {
    if (numdest < 1 || list.size() < 2) return MorvResult::kEnvelopeNoSuchRecipient;
    const std::uint32_t count = (std::uint32_t{list[0]} << 8) | list[1];
    std::size_t at = 2;
    for (std::uint32_t i = 1; i <= count && at < list.size(); ++i) {
        const std::size_t length = list[at];
        // An entry that runs past the resource ends the walk: a recipient is refused rather than
        // returned cut short, unlike the sender.
        if (length + 1 > list.size() - at) break;
        if (i == static_cast<std::uint32_t>(numdest)) {
            dest = countedString(list, at);
            return MorvResult::kOk;
        }
        at += length + 1;
    }
    return MorvResult::kEnvelopeNoSuchRecipient;
}

// A length byte and the text's bytes, after `lead` bytes of zero.
std::vector<std::uint8_t> counted(std::string_view text, std::size_t lead = 0) {
    std::vector<std::uint8_t> bytes(lead + 1 + text.size(), 0);
    bytes[lead] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lead + 1));
    return bytes;
}

ResourceFile::Resource resource(std::uint32_t type, std::vector<std::uint8_t> data) {
    ResourceFile::Resource r;
    r.type = type;
    r.id = kResourceId;
    r.data = std::move(data);
    return r;
}

}  // namespace

std::int32_t ReadEnvelope(const std::string& path, std::int32_t numdest, std::string& from,
                          std::string& dest) {
    from.clear();
    dest.clear();
    ForkOnDisk disk;
    const std::int32_t result = loadFork(path, disk);
    if (result != MorvResult::kOk) return result;
    const auto* sender = disk.fork.Find(kSenderType, kResourceId);
    if (sender == nullptr) return MorvResult::kEnvelopeNoSender;
    // The limit includes the length byte, so the longest sender is 198 characters.
    if (sender->data.empty() || sender->data.size() > kMaxSenderResource) {
        return MorvResult::kEnvelopeSenderSize;
    }
    from = countedString(sender->data, 0);
    const auto* list = disk.fork.Find(kRecipientsType, kResourceId);
    if (list == nullptr) return MorvResult::kEnvelopeNoRecipients;
    // from is already set here, so the caller gets the sender even when the recipient is not
    // found.
    return recipient(list->data, numdest, dest);
}

std::int32_t WriteEnvelope(const std::string& path, std::string_view from, std::string_view dest) {
    // Both values are checked before the disk is touched.
    if (from.size() > kMaxWritten || dest.size() > kMaxWritten) {
        return MorvResult::kEnvelopeValueTooLong;
    }
    if (from.find('\0') != std::string_view::npos || dest.find('\0') != std::string_view::npos) {
        return MorvResult::kTextHoldsNul;
    }
    ForkOnDisk disk;
    const std::int32_t result = loadFork(path, disk);
    if (result != MorvResult::kOk) return result;

    // The old resources go first; otherwise the fork would hold two of the same type and id once
    // the new ones are added.
    for (const std::uint32_t type : {kRecipientsType, kSenderType, kBodyType}) {
        disk.fork.Remove(type, kResourceId);
    }
    // The list: a count of 1 (16-bit, big-endian), then the one recipient.
    std::vector<std::uint8_t> list = counted(dest, 2);
    // The two lead bytes are the count, high byte first, so setting the second gives 0 1.
    list[1] = 1;
    disk.fork.resources.push_back(resource(kSenderType, counted(from)));
    disk.fork.resources.push_back(resource(kBodyType, {std::begin(kBody), std::end(kBody)}));
    disk.fork.resources.push_back(resource(kRecipientsType, std::move(list)));

    auto image = ResourceFile::Build(disk.fork);
    if (!image) return MorvResult::kEnvelopeWriteFailed;
    // Only this entry's bytes are exchanged; the sidecar's other entries are built back as they
    // were read.
    disk.file.Find(AppleDouble::kResourceForkEntry)->bytes = std::move(*image);
    const auto sidecar = AppleDouble::Build(disk.file);
    if (!sidecar || WriteFileAtomically(disk.sidecar, *sidecar) != MorvResult::kOk) {
        return MorvResult::kEnvelopeWriteFailed;
    }
    return MorvResult::kOk;
}

}  // namespace QueueEnvelope
