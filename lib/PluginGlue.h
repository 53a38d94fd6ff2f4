// Glue between the plug-in host interface and the library's method wrappers: the host table this
// plug-in was loaded with, host strings read as byte views, by-reference strings replaced, and
// the guard that keeps C++ exceptions from crossing the C boundary.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "KeyIntegrity.h"
#include "KeyNotices.h"
#include "KeyUseMarks.h"
#include "PluginApi.h"
#include "ResultCodes.h"

namespace PluginGlue {

// One per loaded plug-in (the symbol is hidden, so each shared library has its own).
inline const PluginHostApi*& hostSlot() {
    static const PluginHostApi* host = nullptr;
    return host;
}

inline const PluginHostApi& host() {
    return *hostSlot();
}

// The bytes of a host string, valid while the string lives; NULL is the empty text.
inline std::string_view view(HostString string) {
    std::size_t length = 0;
    const char* bytes = host().stringBytes(string, &length);
    return bytes ? std::string_view(bytes, length) : std::string_view();
}

// The engines work on NUL-terminated texts: a text holding a NUL byte is refused, not cut.
inline bool anyHoldsNul(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) {
        if (text.find('\0') != std::string_view::npos) return true;
    }
    return false;
}

// Replaces what a by-reference argument holds: the new string first, then the old one released.
inline void assign(HostString* target, std::string_view value) {
    if (!target) return;
    HostString fresh = host().stringFromBytes(value.data(), value.size());
    if (*target) host().stringRelease(*target);
    *target = fresh;
}

inline void clear(std::initializer_list<HostString*> targets) {
    for (HostString* target : targets) assign(target, {});
}

// Runs a method body; an exception (only memory can run out here) becomes the library's code.
template <typename Body>
std::int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    } catch (...) {
        return MorvResult::kFailed;
    }
}

template <typename Function>
PluginFunction entryOf(Function* function) {
    return reinterpret_cast<PluginFunction>(function);
}

// The library's notices about its key files go to the host's log, when the host has one.
inline void forwardKeyNotices(const PluginHostApi& api) {
    if (api.version < 2 || !api.logLine) return;
    const auto logLine = api.logLine;
    KeyNotices::Install([logLine](const std::string& line, bool oncePerDay) {
        logLine(line.data(), line.size(), oncePerDay ? 1 : 0);
    });
}

// The records the library keeps of its key files go with the program's own records.
inline void useProgramRecords(const PluginHostApi& api) {
    if (api.version < 3 || !api.recordsFolder) return;
    const auto recordsFolder = api.recordsFolder;
    KeyUseMarks::Install([recordsFolder]() -> std::string {
        char path[4096];
        return recordsFolder(path, sizeof path) == 0 ? std::string(path) : std::string();
    });
}

// What the library checked of its key files is shared with the host's other plug-ins (the Nevora
// road encrypts through both), when the host keeps notes for them.
inline void shareKeyChecks(const PluginHostApi& api) {
    if (api.version < 4 || !api.noteRead || !api.noteWrite) return;
    const auto noteRead = api.noteRead;
    const auto noteWrite = api.noteWrite;
    KeyIntegrity::ShareThrough(
        {[noteRead](const std::string& name, std::string& bytes) {
             char buffer[1024];
             std::size_t length = 0;
             if (noteRead(name.data(), name.size(), buffer, sizeof buffer, &length) != 0) {
                 return false;
             }
             bytes.assign(buffer, length);
             return true;
         },
         [noteWrite](const std::string& name, const std::string& bytes) {
             return noteWrite(name.data(), name.size(), bytes.data(), bytes.size()) == 0;
         }});
}

// The exported main entry: keeps the host table, then runs the plug-in's own entry.
inline std::int32_t runMain(const PluginHostApi* api, std::int32_t (*pluginEntry)()) {
    if (!api || api->version < MORV_PLUGIN_API_MIN_VERSION || !api->registerClass ||
        !api->stringFromBytes || !api->stringBytes || !api->stringRelease) {
        return MorvResult::kFailed;
    }
    hostSlot() = api;
    forwardKeyNotices(*api);
    useProgramRecords(*api);
    shareKeyChecks(*api);
    return pluginEntry();
}

// Instance hooks of classes that keep no state.
inline void noInstanceHook(void*) {}

}  // namespace PluginGlue
