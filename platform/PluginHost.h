// The host side of the plug-in interface: loads plug-ins, keeps the classes they register and
// finds their methods by declaration text.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "PluginApi.h"

// One object of a plug-in class: its instance data, built and torn down by the class's hooks.
class PluginInstance {
public:
    explicit PluginInstance(const PluginClassDefinition& definition);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    void* data() { return data_.data(); }

private:
    const PluginClassDefinition& definition_;
    std::vector<unsigned char> data_;
};

class PluginHost {
public:
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // The program's own host, into which start-up loads the plug-ins.
    static PluginHost& program();
    // The table of services handed to every plug-in.
    static const PluginHostApi& api();

    // Where the plug-ins' log lines go (oncePerDay: the plug-in asks for the line at most once a
    // day); without a sink they are dropped.
    using LogSink = std::function<void(const QByteArray& line, bool oncePerDay)>;
    static void setLogSink(LogSink sink);
    // The folder of the program's own records that the plug-ins are told ("" for none).
    static void setRecordsFolder(const QString& folder);

    // Loads a shared library and runs its entry. False, with the reason in error, when the library
    // cannot be opened, has no entry, or its entry reports a failure.
    bool loadLibrary(const QString& path, QString* error);
    // Runs a plug-in entry that is already in the process (tests register classes this way).
    bool loadFromEntry(PluginMainFunction entry, QString* error);

    // The class registered under this name, or nullptr.
    const PluginClassDefinition* findClass(const QByteArray& name) const;
    // The method bound to "ClassName." + declaration, byte for byte, or nullptr.
    PluginFunction findMethod(const QByteArray& qualifiedDeclaration) const;
    // A new object of a registered class, or nullptr when there is no such class.
    std::unique_ptr<PluginInstance> newInstance(const QByteArray& className) const;

private:
    struct LibraryCloser {
        void operator()(void* handle) const;
    };
    using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

    static int32_t registerClassCallback(const PluginClassDefinition* definition);
    int32_t registerClass(const PluginClassDefinition& definition);
    bool runEntry(PluginMainFunction entry, QString* error);
    bool isRegistered(const QByteArray& name) const;

    std::vector<LibraryHandle> libraries_;
    std::map<QByteArray, const PluginClassDefinition*> classes_;
    std::map<QByteArray, PluginFunction> methods_;
    // Classes registered by the entry that is running; kept only when it succeeds.
    std::vector<const PluginClassDefinition*> pending_;
};

// A file reference handed to a plug-in; the plug-in reads its path through the host table.
class HostFolderItemHandle {
public:
    explicit HostFolderItemHandle(const QString& path);
    ~HostFolderItemHandle();
    HostFolderItemHandle(const HostFolderItemHandle&) = delete;
    HostFolderItemHandle& operator=(const HostFolderItemHandle&) = delete;

    HostFolderItem get() const { return item_.get(); }

private:
    std::unique_ptr<MorvFolderItem> item_;
};
