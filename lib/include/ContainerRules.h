// What the attachment container's packer refuses whatever the key: a caller checks each source
// and the recipients here before any key byte is taken, and refuses for good what no later
// attempt can pack. The packer itself keeps these bounds, so that the two never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ResultCodes.h"
#include "SafeName.h"

namespace ContainerRules {

// The packer takes its sources as one text, paths separated by "|"; a "|" that ends the text
// belongs to the last path. A "|" anywhere else cuts a path in two, and the packer opens
// something else than the file meant.
inline constexpr char kSourceSeparator = '|';
// A source path longer than this is refused.
inline constexpr std::size_t kMaxSourcePathBytes = 1023;
// A name is stored whole; the receiver writes it under its first 60 bytes, and refuses the whole
// container for one name the safe-name gate refuses.
inline constexpr std::size_t kMaxStoredNameBytes = 60;
// The container's fields.
inline constexpr std::size_t kMaxRecipientsBytes = 9999;
inline constexpr std::size_t kMaxSenderBytes = 63;

// The library's code for the refusal, and its cause in a few words for the log (plain UTF-8,
// without TAB or line end).
struct Refusal {
    std::int32_t code;
    std::string_view why;
};

// The name under which the packer stores a source: what follows the last "/" at position 1 or
// later; the whole path when there is none or when it ends the path.
inline std::string_view storedName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return path;
    return path.substr(slash + 1);
}

// Whether the receiver takes a stored name.
inline bool storedNameAccepted(std::string_view name) {
    return SafeName::check(name.substr(0, kMaxStoredNameBytes), SafeName::Origin::FileName)
        .has_value();
}

// Why a source at path, of size bytes, can never be packed alone; nothing when it can.
inline std::optional<Refusal> sourceRefusal(std::string_view path, std::uint64_t size) {
    const std::size_t bar = path.find(kSourceSeparator);
    if (bar != std::string_view::npos && bar + 1 != path.size())
        return Refusal{MorvResult::kFileNotFound, "chemin contenant le séparateur |"};
    if (path.size() > kMaxSourcePathBytes)
        return Refusal{MorvResult::kFailed, "chemin de plus de 1023 octets"};
    if (!storedNameAccepted(storedName(path)))
        return Refusal{MorvResult::kContainerBadName, "nom de fichier refusé dans le conteneur"};
    if (size > static_cast<std::uint64_t>(MorvResult::kMaxContainerBytes))
        return Refusal{MorvResult::kContainerTooLarge, "conteneur ou fichier trop gros"};
    return std::nullopt;
}

// Why a container for these recipients can never be made; nothing when it can.
inline std::optional<Refusal> recipientsRefusal(std::string_view recipients) {
    if (recipients.size() > kMaxRecipientsBytes)
        return Refusal{MorvResult::kFailed, "destinataires de plus de 9999 octets"};
    return std::nullopt;
}

}  // namespace ContainerRules
