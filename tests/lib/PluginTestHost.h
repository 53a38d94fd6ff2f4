// A minimal plug-in host for the library's tests: loads one of the library's plug-ins from the
// build's bin folder, keeps the classes it registers and hands out its methods by declaration.
// Host strings are plain byte strings owned by the test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PluginApi.h"

struct MorvHostString {
    std::string bytes;
};

// A file reference of this host: the path it names.
struct MorvFolderItem {
    std::string path;
};

namespace PluginTestHost {

inline std::map<std::string, const PluginClassDefinition*>& classes() {
    static std::map<std::string, const PluginClassDefinition*> registered;
    return registered;
}

// The lines the plug-ins handed to the host's log, with their once-a-day flag.
struct LoggedLine {
    std::string line;
    bool oncePerDay = false;
};
inline std::vector<LoggedLine>& loggedLines() {
    static std::vector<LoggedLine> lines;
    return lines;
}

// The folder the host names as its records folder ("" for none).
inline std::string& recordsFolder() {
    static std::string folder;
    return folder;
}

// The notes the plug-ins share through the host.
inline std::map<std::string, std::string>& notes() {
    static std::map<std::string, std::string> kept;
    return kept;
}

inline const PluginHostApi& api() {
    static const PluginHostApi table = {
        MORV_PLUGIN_API_VERSION,
        [](const PluginClassDefinition* definition) -> int32_t {
            classes()[definition->name] = definition;
            return 0;
        },
        [](const char* bytes, size_t length) -> HostString {
            return new MorvHostString{std::string(bytes, length)};
        },
        [](HostString string, size_t* length) -> const char* {
            *length = string ? string->bytes.size() : 0;
            return string ? string->bytes.data() : nullptr;
        },
        [](HostString string) { delete string; },
        [](const char*) -> PluginFunction { return nullptr; },
        [](HostFolderItem item, char* path, size_t capacity) -> int32_t {
            if (item == nullptr || path == nullptr || item->path.size() >= capacity) return -1;
            std::memcpy(path, item->path.c_str(), item->path.size() + 1);
            return 0;
        },
        [](const char* bytes, size_t length, int32_t oncePerDay) {
            loggedLines().push_back({std::string(bytes, length), oncePerDay != 0});
        },
        [](char* path, size_t capacity) -> int32_t {
            const std::string& folder = recordsFolder();
            if (path == nullptr || folder.empty() || folder.size() >= capacity) return -1;
            std::memcpy(path, folder.c_str(), folder.size() + 1);
            return 0;
        },
        [](const char* name, size_t nameLength, char* bytes, size_t capacity,
           size_t* length) -> int32_t {
            const auto found = notes().find(std::string(name, nameLength));
            if (found == notes().end() || found->second.size() > capacity) return -1;
            *length = found->second.size();
            std::memcpy(bytes, found->second.data(), found->second.size());
            return 0;
        },
        [](const char* name, size_t nameLength, const char* bytes, size_t length) -> int32_t {
            notes()[std::string(name, nameLength)] = std::string(bytes, length);
            return 0;
        },
    };
    return table;
}

// A host string the test owns; released at the end of its scope unless a method replaced it.
class String {
public:
    explicit String(std::string_view text = {}) : string_(new MorvHostString{std::string(text)}) {}
    ~String() { delete string_; }
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    HostString get() const { return string_; }
    HostString* ref() { return &string_; }
    std::string text() const { return string_ ? string_->bytes : std::string(); }

private:
    HostString string_;
};

// Loads bin/lib<name>.so (once) and returns the method of className bound to the declaration.
template <typename Signature>
Signature* method(const std::string& library, const std::string& className,
                  const std::string& declaration) {
    static std::map<std::string, void*> loaded;
    if (!loaded.contains(library)) {
        const std::string path = std::string(MORV_BINARY_DIR) + "/bin/lib" + library + ".so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        if (handle == nullptr) return nullptr;
        auto* entry = reinterpret_cast<PluginMainFunction>(dlsym(handle, MORV_PLUGIN_MAIN_SYMBOL));
        if (entry == nullptr || entry(&api()) != 0) ADD_FAILURE() << "entry of " << path;
        loaded[library] = handle;
    }
    const auto found = classes().find(className);
    if (found == classes().end()) return nullptr;
    const PluginClassDefinition& definition = *found->second;
    for (uint32_t i = 0; i < definition.methodCount; ++i) {
        if (declaration == definition.methods[i].declaration) {
            return reinterpret_cast<Signature*>(definition.methods[i].function);
        }
    }
    return nullptr;
}

}  // namespace PluginTestHost
