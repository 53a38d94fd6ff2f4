// The one gate for names that come from outside the program's own settings (mail headers,
// container entries, key owners read from a cipher layer, XML descriptions, folder names used
// as mailboxes). Nothing such a name holds may lead a file operation out of its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace SafeName {

enum class Origin {
    // Container entry names and attachment file names: only what follows the last "/" is kept
    // (a NUL anywhere, before it too, is refused).
    FileName,
    // Key owners, Reply-To local parts, document identifiers and extensions: a "/" is refused.
    Identifier,
    // A Reply-To local part that names a sender's folder: as an Identifier, and a name that
    // starts with "." is refused too. A hidden name is the form the program stages its own
    // files under (its start-up clean-up removes such names), and no polling application
    // looks into it.
    SenderFolder,
};

inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxMailboxBytes = 64;

// The name to use, or nothing when the name is refused. The caller logs a refusal and handles
// its item as an error.
std::optional<std::string> check(std::string_view name, Origin origin);

// The name of the given copy of a repeated name: "-" + number before its extension ("a.pdf", 2:
// "a-2.pdf"), or at its end when it has none. Its base name is shortened (never inside a UTF-8
// character) so that the result holds at most maxBytes; an extension that leaves no room for a
// base name is shortened with the rest.
std::string numbered(std::string_view name, unsigned number, std::size_t maxBytes = kMaxNameBytes);

// The name as a file system that ignores case sees it, for telling apart names that are to be
// written into one folder: what decodes as UTF-8 folded in full by Unicode's case folding ("ß"
// is "ss") and composed ("e" with U+0301 is "é"), every byte that does not decode kept as it is.
// Names of one key are one file there. A key is for comparing, never a name to write.
std::string caseKey(std::string_view name);

// Hands out names that no two fold alike (caseKey), numbering a name already given as numbered()
// does: "-2", "-3"... the first copy whose key is free. Each key remembers the number its search
// stopped at, so that thousands of one name are numbered in time that grows with their count,
// not with its square.
class DistinctNames {
public:
    explicit DistinctNames(std::size_t maxBytes = kMaxNameBytes) : maxBytes_(maxBytes) {}

    // A name that a numbered copy must not take, though the name itself is still given as it is.
    void reserve(std::string_view name);
    // The name when none of its key was given yet, else its first numbered copy whose key is
    // neither given nor reserved. The name returned is given.
    std::string give(std::string_view name);

private:
    std::size_t maxBytes_;
    std::unordered_set<std::string> given_;
    std::unordered_set<std::string> reserved_;
    // Per key of a name given twice: the number its copies are searched from.
    std::unordered_map<std::string, unsigned> next_;
};

// A folder name that is to become the local part of an address: an Identifier that is also an
// RFC 5321 dot-atom of at most 64 bytes.
bool isMailboxName(std::string_view name);

}  // namespace SafeName
