#include "PluginHost.h"

#include <dlfcn.h>

#include <QFile>

#include <cstring>
#include <map>
#include <mutex>

#include "HostString.h"

struct MorvFolderItem {
    QByteArray path;
};

namespace {

// The host whose plug-in entry is running: registrations reach it through the C table, which
// carries no context of its own.
thread_local PluginHost* registeringHost = nullptr;

PluginFunction noGlobalMethod(const char*) {
    return nullptr;
}

int32_t folderItemPath(HostFolderItem item, char* path, size_t capacity) {
    if (path == nullptr || capacity == 0) return -1;
    path[0] = '\0';
    if (item == nullptr) return -1;
    const QByteArray& bytes = item->path;
    if (static_cast<size_t>(bytes.size()) >= capacity || bytes.contains('\0')) return -1;
    std::memcpy(path, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return 0;
}

HostString stringFromBytes(const char* bytes, size_t length) {
    return HostStrings::fromBytes(bytes, length);
}

const char* stringBytes(HostString string, size_t* length) {
    return HostStrings::bytes(string, length);
}

void stringRelease(HostString string) {
    HostStrings::release(string);
}

PluginHost::LogSink& logSink() {
    static PluginHost::LogSink sink;
    return sink;
}

void logLine(const char* bytes, size_t length, int32_t oncePerDay) {
    if (bytes == nullptr || !logSink()) return;
    logSink()(QByteArray(bytes, static_cast<qsizetype>(length)), oncePerDay != 0);
}

QByteArray& recordsFolderPath() {
    static QByteArray path;
    return path;
}

int32_t recordsFolder(char* path, size_t capacity) {
    if (path == nullptr || capacity == 0) return -1;
    path[0] = '\0';
    const QByteArray& bytes = recordsFolderPath();
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= capacity) return -1;
    std::memcpy(path, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return 0;
}

// The plug-ins' shared notes. The host keeps at most so many, of at most so many bytes each:
// a note is what a plug-in learnt and can learn again.
constexpr std::size_t kMaxNotes = 4096;
constexpr std::size_t kMaxNoteBytes = 4096;

std::mutex& notesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<QByteArray, QByteArray>& notes() {
    static std::map<QByteArray, QByteArray> kept;
    return kept;
}

int32_t noteRead(const char* name, size_t nameLength, char* bytes, size_t capacity,
                 size_t* length) {
    if (name == nullptr || length == nullptr) return -1;
    std::lock_guard lock(notesMutex());
    const auto found = notes().find(QByteArray(name, static_cast<qsizetype>(nameLength)));
    if (found == notes().end()) return -1;
    const auto size = static_cast<size_t>(found->second.size());
    *length = size;
    if (size > capacity || (size > 0 && bytes == nullptr)) return -1;
    if (size > 0) std::memcpy(bytes, found->second.constData(), size);
    return 0;
}

int32_t noteWrite(const char* name, size_t nameLength, const char* bytes, size_t length) {
    if (name == nullptr || (bytes == nullptr && length > 0) || length > kMaxNoteBytes) return -1;
    const QByteArray key(name, static_cast<qsizetype>(nameLength));
    std::lock_guard lock(notesMutex());
    if (notes().size() >= kMaxNotes && !notes().contains(key)) return -1;
    notes()[key] = QByteArray(bytes, static_cast<qsizetype>(length));
    return 0;
}

QByteArray qualified(const PluginClassDefinition& definition, const char* declaration) {
    return QByteArray(definition.name) + '.' + QByteArray(declaration);
}

}  // namespace

PluginInstance::PluginInstance(const PluginClassDefinition& definition)
    : definition_(definition), data_(definition.dataSize == 0 ? 1 : definition.dataSize, 0) {
    if (definition_.constructor != nullptr) definition_.constructor(data_.data());
}

PluginInstance::~PluginInstance() {
    if (definition_.destructor != nullptr) definition_.destructor(data_.data());
}

void PluginHost::LibraryCloser::operator()(void* handle) const {
    if (handle != nullptr) dlclose(handle);
}

PluginHost::PluginHost() = default;
PluginHost::~PluginHost() = default;

PluginHost& PluginHost::program() {
    static PluginHost host;
    return host;
}

const PluginHostApi& PluginHost::api() {
    static const PluginHostApi table{MORV_PLUGIN_API_VERSION, &PluginHost::registerClassCallback,
                                     &stringFromBytes,        &stringBytes,
                                     &stringRelease,          &noGlobalMethod,
                                     &folderItemPath,         &logLine,
                                     &recordsFolder,          &noteRead,
                                     &noteWrite};
    return table;
}

void PluginHost::setLogSink(LogSink sink) {
    logSink() = std::move(sink);
}

void PluginHost::setRecordsFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    recordsFolderPath() = path.contains('\0') ? QByteArray() : path;
}

bool PluginHost::loadLibrary(const QString& path, QString* error) {
    LibraryHandle library(dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        if (error != nullptr) *error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    auto entry =
        reinterpret_cast<PluginMainFunction>(dlsym(library.get(), MORV_PLUGIN_MAIN_SYMBOL));
    if (entry == nullptr) {
        if (error != nullptr) *error = QStringLiteral("no entry %1").arg(MORV_PLUGIN_MAIN_SYMBOL);
        return false;
    }
    if (!runEntry(entry, error)) return false;
    libraries_.push_back(std::move(library));
    return true;
}

bool PluginHost::loadFromEntry(PluginMainFunction entry, QString* error) {
    if (entry == nullptr) {
        if (error != nullptr) *error = QStringLiteral("no entry");
        return false;
    }
    return runEntry(entry, error);
}

bool PluginHost::runEntry(PluginMainFunction entry, QString* error) {
    pending_.clear();
    PluginHost* const outer = registeringHost;
    registeringHost = this;
    const int32_t result = entry(&api());
    registeringHost = outer;
    if (result != 0) {
        pending_.clear();
        if (error != nullptr) *error = QStringLiteral("entry failed with code %1").arg(result);
        return false;
    }
    for (const PluginClassDefinition* definition : pending_) {
        classes_.emplace(QByteArray(definition->name), definition);
        for (uint32_t i = 0; i < definition->methodCount; ++i) {
            const PluginMethodDefinition& method = definition->methods[i];
            methods_.emplace(qualified(*definition, method.declaration), method.function);
        }
        for (uint32_t i = 0; i < definition->sharedMethodCount; ++i) {
            const PluginMethodDefinition& method = definition->sharedMethods[i];
            methods_.emplace(qualified(*definition, method.declaration), method.function);
        }
    }
    pending_.clear();
    return true;
}

int32_t PluginHost::registerClassCallback(const PluginClassDefinition* definition) {
    if (registeringHost == nullptr || definition == nullptr) return -1;
    return registeringHost->registerClass(*definition);
}

int32_t PluginHost::registerClass(const PluginClassDefinition& definition) {
    if (definition.name == nullptr || definition.name[0] == '\0') return -1;
    if (definition.methodCount > 0 && definition.methods == nullptr) return -1;
    if (definition.sharedMethodCount > 0 && definition.sharedMethods == nullptr) return -1;
    if (isRegistered(QByteArray(definition.name))) return -1;
    for (uint32_t i = 0; i < definition.methodCount; ++i)
        if (definition.methods[i].declaration == nullptr) return -1;
    for (uint32_t i = 0; i < definition.sharedMethodCount; ++i)
        if (definition.sharedMethods[i].declaration == nullptr) return -1;
    pending_.push_back(&definition);
    return 0;
}

bool PluginHost::isRegistered(const QByteArray& name) const {
    if (classes_.count(name) != 0) return true;
    for (const PluginClassDefinition* definition : pending_)
        if (name == definition->name) return true;
    return false;
}

const PluginClassDefinition* PluginHost::findClass(const QByteArray& name) const {
    const auto found = classes_.find(name);
    return found == classes_.end() ? nullptr : found->second;
}

PluginFunction PluginHost::findMethod(const QByteArray& qualifiedDeclaration) const {
    const auto found = methods_.find(qualifiedDeclaration);
    return found == methods_.end() ? nullptr : found->second;
}

std::unique_ptr<PluginInstance> PluginHost::newInstance(const QByteArray& className) const {
    const PluginClassDefinition* definition = findClass(className);
    if (definition == nullptr) return nullptr;
    return std::make_unique<PluginInstance>(*definition);
}

HostFolderItemHandle::HostFolderItemHandle(const QString& path)
    : item_(std::make_unique<MorvFolderItem>(MorvFolderItem{QFile::encodeName(path)})) {}

HostFolderItemHandle::~HostFolderItemHandle() = default;
