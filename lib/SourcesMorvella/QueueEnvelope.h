// The envelope of an outside mail server's queue file: the sender and the recipients that the
// server keeps in the file's resource fork, apart from the message in the data fork, as
// resources 8192 of type 'STR ' (the sender as a counted string), 'STR#' (a 16-bit big-endian
// count, then counted strings) and 'BODY' (" 228").
//
// Linux has no resource forks: a file's fork is its AppleDouble sidecar ("._" + name in the
// same folder, entry 2 the resource fork), as Mac systems keep forks on such file systems. The
// sidecar is replaced whole (written beside, flushed, renamed into place), so a failed write
// leaves the old envelope, and the sidecar's other entries and the fork's other resources stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QueueEnvelope {

inline constexpr std::int16_t kResourceId = 8192;
// The sender as read: a resource of 1 to 199 bytes.
inline constexpr std::size_t kMaxSenderResource = 199;
// The sender and the recipient written: at most 99 bytes each.
inline constexpr std::size_t kMaxWritten = 99;

// The sender and recipient number numdest (from 1) of the queue file at path. from and dest
// are always assigned: what was not read is empty. 0; -1 no such file; -2 no readable resource
// fork; -4 no sender; 6 a sender resource empty or over 199 bytes; -5 no recipient list; -100
// numdest below 1 or beyond the list (or beyond the resource's bytes).
std::int32_t ReadEnvelope(const std::string& path, std::int32_t numdest, std::string& from,
                          std::string& dest);

// Replaces the envelope by the sender and one recipient. 0; -83 a value over 99 bytes; -60 a
// value holding NUL; -1 no such file; -2 no readable resource fork; -84 the new fork cannot be
// built or written. Nothing is written unless every check passed; on failure the old sidecar
// is as it was.
std::int32_t WriteEnvelope(const std::string& path, std::string_view from, std::string_view dest);

}  // namespace QueueEnvelope
