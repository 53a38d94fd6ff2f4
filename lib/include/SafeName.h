// The one gate for names that come from outside the program's own settings (mail headers,
// container entries, key owners read from a cipher layer, XML descriptions, folder names used
// as mailboxes). Nothing such a name holds may lead a file operation out of its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace SafeName {

enum class Origin {
    // Container entry names and attachment file names: only what follows the last "/" is kept
    // (a NUL anywhere, before it too, is refused).
    FileName,
    // Key owners, Reply-To local parts, document identifiers and extensions: a "/" is refused.
    Identifier,
};

inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxMailboxBytes = 64;

// The name to use, or nothing when the name is refused. The caller logs a refusal and handles
// its item as an error.
std::optional<std::string> check(std::string_view name, Origin origin);

// A folder name that is to become the local part of an address: an Identifier that is also an
// RFC 5321 dot-atom of at most 64 bytes.
bool isMailboxName(std::string_view name);

}  // namespace SafeName
