/*
 * Hands out pseudo-random values under one mutex, from the installed source or, without one, from
 * a generator seeded on first use.
 */
#include "ModelRandom.h"

#include <mutex>
#include <random>
#include <utility>

namespace ModelRandom {
namespace {

std::mutex& SourceMutex() {
    static std::mutex mutex;
    return mutex;
}

Source& Installed() {
    static Source source;
    return source;
}

std::int32_t Seeded() {
    static std::mt19937 generator{std::random_device{}()};
    static std::uniform_int_distribution<std::int32_t> values(0, INT32_MAX);
    return values(generator);
}

}  // namespace

std::int32_t next() {
    std::lock_guard lock(SourceMutex());
    // The source runs with the mutex held, so it must not call next or Install.
    return Installed() ? Installed()() : Seeded();
}

void Install(Source source) {
    std::lock_guard lock(SourceMutex());
    Installed() = std::move(source);
}

}  // namespace ModelRandom
