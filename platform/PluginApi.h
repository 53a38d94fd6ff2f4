// The plug-in host interface: the C ABI between the program (the host) and the plug-ins it loads.
//
// A plug-in exports MorvPluginMain. The host calls it once at load with its table of services;
// the plug-in registers its classes through registerClass. The host binds every method by the
// text "ClassName." + declaration and calls it with the instance first, then the declared
// parameters: `string` is a HostString, `byref string` a HostString* (the method replaces the
// string it points at), `integer` an int32_t, `FolderItem` a HostFolderItem.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Host strings are byte strings with an explicit length, owned by the host. NULL is the empty text.
typedef struct MorvHostString* HostString;
// A framework file reference.
typedef struct MorvFolderItem* HostFolderItem;

typedef void (*PluginFunction)(void);

typedef struct PluginMethodDefinition {
    PluginFunction function;
    PluginFunction setter;
    const char* declaration;
    uint32_t flags;
} PluginMethodDefinition;

typedef struct PluginClassDefinition {
    uint32_t version;
    const char* name;
    const char* superName;
    uint32_t dataSize;
    void (*constructor)(void* instance);
    void (*destructor)(void* instance);
    const void* properties;
    uint32_t propertyCount;
    const PluginMethodDefinition* methods;
    uint32_t methodCount;
    const void* events;
    uint32_t eventCount;
    const void* eventInstances;
    uint32_t eventInstanceCount;
    const char* interfaces;
    const void* bindings;
    uint32_t bindingCount;
    const void* constants;
    uint32_t constantCount;
    uint32_t flags;
    const void* sharedProperties;
    uint32_t sharedPropertyCount;
    const PluginMethodDefinition* sharedMethods;
    uint32_t sharedMethodCount;
} PluginClassDefinition;

enum { kPluginFlagConsoleSafe = 4 };

typedef struct PluginHostApi {
    uint32_t version;
    // Registers a class; the definition must outlive the plug-in's load. 0 for success.
    int32_t (*registerClass)(const PluginClassDefinition* definition);
    // A new host string holding a copy of the bytes; ownership passes to whoever stores it.
    HostString (*stringFromBytes)(const char* bytes, size_t length);
    // The bytes of a host string and their count; NULL gives "" and 0. Valid while the string
    // lives.
    const char* (*stringBytes)(HostString string, size_t* length);
    void (*stringRelease)(HostString string);
    // A global method of the host found by its declaration, or NULL when the host has none.
    PluginFunction (*globalMethod)(const char* declaration);
    // Writes the file-system path of a file reference (NUL-terminated); 0 for success.
    int32_t (*folderItemPath)(HostFolderItem item, char* path, size_t capacity);
    // From version 2: a line for the program's log (bytes and their count, no line end).
    // oncePerDay non-zero: the program writes the same line at most once a day. May be NULL.
    void (*logLine)(const char* bytes, size_t length, int32_t oncePerDay);
    // From version 3: writes the folder where the program keeps its own records (NUL-terminated;
    // the plug-in keeps its records of the key files there, outside the key folder); 0 for
    // success, non-zero when the program has none or it does not fit. May be NULL.
    int32_t (*recordsFolder)(char* path, size_t capacity);
    // From version 4: notes that the plug-ins loaded into the program share, so that what one of
    // them learnt is known to the others (a name and a few bytes each, kept in memory while the
    // program runs; the host reads nothing in them). noteRead copies the note of a name into
    // bytes and sets *length: 0 when there is such a note and it fits, non-zero otherwise.
    // noteWrite replaces the note of a name: 0 when it is kept. Either may be NULL.
    int32_t (*noteRead)(const char* name, size_t nameLength, char* bytes, size_t capacity,
                        size_t* length);
    int32_t (*noteWrite)(const char* name, size_t nameLength, const char* bytes, size_t length);
} PluginHostApi;

#define MORV_PLUGIN_API_VERSION 4
// The oldest host table a plug-in accepts: the fields after it are read only from a newer one.
#define MORV_PLUGIN_API_MIN_VERSION 1
#define MORV_PLUGIN_MAIN_SYMBOL "MorvPluginMain"
typedef int32_t (*PluginMainFunction)(const PluginHostApi* host);

#ifdef __cplusplus
}
#endif
