// The pseudo-random values of the mail model (message identifiers, multipart boundaries): a
// generator seeded once from the system's random source. Tests install their own source.
#pragma once

#include <cstdint>
#include <functional>

namespace ModelRandom {

using Source = std::function<std::int32_t()>;

// A value from 0 to 2^31 - 1.
std::int32_t next();

// Installs a source; an empty one restores the seeded generator.
void Install(Source source);

}  // namespace ModelRandom
