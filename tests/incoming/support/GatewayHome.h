// A receiving gateway's home for tests and benchmarks: an application object (the only one of
// the process) in a temporary folder with its Documents, program, configuration, temporary, key,
// reception and emission folders, key files of this year for "labo" and "Master" (the library's
// plug-ins read the system clock) and the plug-ins bound. Header-only and free of any test
// framework, so that benchmarks include it too.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KeyFile.h"
#include "TypUtils.h"
#include "app/App.h"
#include "app/DurableFile.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"
#include "wiring/GatewayWiring.h"

namespace reception_kit {

// A key file named owner + "." + (year - 1900) in the Clefs folder, of size pseudo-random bytes.
inline void writeKey(const QString& clefs, const std::string& owner, std::size_t size,
                     std::uint32_t seed) {
    std::vector<std::uint8_t> key(size);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : key) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    TypKeyHeader header;
    header.KeyVersion = 1;
    header.Year = local.tm_year + 1900;
    const std::string id = "TESTKEY";
    header.lenid = static_cast<std::int32_t>(id.size());
    std::copy(id.begin(), id.end(), header.ID.begin());
    header.lenname = static_cast<std::int32_t>(owner.size());
    std::copy(owner.begin(), owner.end(), header.Name.begin());
    header.lenkey = static_cast<std::int32_t>(key.size());
    header.crc = TypUtils().Get_CRC(key);
    std::array<std::uint8_t, TypKeyHeader::kSize> bytes{};
    header.ToBytes(bytes);
    const std::string path =
        QDir(clefs)
            .filePath(QString::fromStdString(owner) + '.' + QString::number(local.tm_year))
            .toStdString();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
}

class GatewayHome {
public:
    // home: a folder of the caller's that outlives the gateway (a later gateway may be made in it
    // again, as the program started again); by default a temporary one of its own.
    GatewayHome(const QString& pluginFolder, std::size_t keyBytes, const QString& home = {})
        : homePath_(home.isEmpty() ? home_.path() : home) {
        QDir root(homePath_);
        for (const char* sub :
             {"Documents", "program", "config", "tmp", "keys/Clefs", "reception", "emission"})
            root.mkpath(QString::fromLatin1(sub));
        writeKey(root.filePath("keys/Clefs"), "Master", keyBytes, 1);
        writeKey(root.filePath("keys/Clefs"), "labo", keyBytes, 2);
        app_ = std::make_unique<App>(Folders::Paths{root.filePath("Documents"),
                                                    root.filePath("program"),
                                                    root.filePath("config"), root.filePath("tmp")});
        wireGateway(*app_);
        app_->setPluginBinder({});
        app_->Event_Open();
        // Runs and batches start only when the caller says so.
        app_->stopTimers();
        bindingProblems_ = PluginBindings::bindAll(pluginFolder);
        app_->settings().fRxFolderItems = root.filePath("reception");
        app_->settings().fTxFolderItems = root.filePath("emission");
        app_->settings().fKeyFolderPath = QFile::encodeName(root.filePath("keys")) + '/';
        app_->settings().f1dossierParExp = false;
    }
    ~GatewayHome() {
        app_.reset();
        PluginBindings::clear();
        // Received files may be named in any character set, which QTemporaryDir cannot remove.
        if (homePath_ == home_.path()) (void)DurableFile::removeTree(home_.path());
    }
    GatewayHome(const GatewayHome&) = delete;
    GatewayHome& operator=(const GatewayHome&) = delete;

    App& app() { return *app_; }
    Window1& window() { return app_->window1(); }
    const QStringList& bindingProblems() const { return bindingProblems_; }
    QString path(const QString& relative) const { return QDir(homePath_).filePath(relative); }
    QString reception(const QString& name = {}) const {
        return name.isEmpty() ? path("reception") : path("reception/" + name);
    }
    QString errorFolder() const { return app_->settings().fPepinFolder; }

private:
    QTemporaryDir home_;
    QString homePath_;
    std::unique_ptr<App> app_;
    QStringList bindingProblems_;
};

}  // namespace reception_kit
