// Test helpers for the mail model: its parts (views counted as parts) read back as leaves, and
// the process's time zone held for a scope.
#pragma once

#include "Email.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// The count type of a length getter (long for a message, int32 for a part).
template <typename Getter>
struct CountOf;
template <typename Object, typename Count>
struct CountOf<std::int32_t (Object::*)(Count&)> {
    using type = Count;
};
template <typename Object, typename Count>
struct CountOf<std::int32_t (Object::*)(Count&) const> {
    using type = Count;
};

// A text of the model read through its length getter and its copy getter.
template <typename Object, typename Length, typename Copy>
std::string readOut(Object& object, Length length, Copy copy) {
    typename CountOf<Length>::type n = 0;
    (object.*length)(n);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    (object.*copy)(out.data());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

struct ModelLeaf {
    std::string contentType;  // lower case
    std::string fileName;     // the file name, else the attachment name
    std::string bytes;        // decoded; empty for message/rfc822
    auto key() const { return std::tie(contentType, fileName, bytes); }
    bool operator<(const ModelLeaf& other) const { return key() < other.key(); }
    bool operator==(const ModelLeaf& other) const { return key() == other.key(); }
};

void PrintTo(const ModelLeaf& leaf, std::ostream* out);

ModelLeaf leafOf(MailPart& part);

// Every part and view of the message, sorted.
std::vector<ModelLeaf> modelLeaves(Email& email);

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};
