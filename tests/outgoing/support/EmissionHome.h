// A gateway inside a temporary home for the outgoing pipeline's tests: the application object with
// the library's real plug-ins, a key folder with the master key and two correspondent keys, an
// emission folder, a clock standing at the present moment, and the timers stopped so that the
// test drives every tick. Header-only: the end-to-end tests include it as well.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The reception kit's key writer, folder listing and event-loop wait serve here as well.
#include "../../incoming/support/ReceptionKit.h"
#include "Clock.h"
#include "KeyFile.h"
#include "SmtpClient.h"
#include "app/App.h"
#include "app/FolderListing.h"
#include "app/PluginBindings.h"
#include "app/WholeFile.h"
#include "app/Window1.h"
#include "nevora/SeenUnchanged.h"
#include "outgoing/OutgoingPipeline.h"
#include "wiring/GatewayWiring.h"

namespace EmissionTest {

using reception_kit::entries;
using reception_kit::readFile;
using reception_kit::waitFor;

// An HPRIM transport file from "LABO TEST" for "Dr Martin": header, character-set code "00" and an
// unciphered body.
inline QByteArray hprimTransport(const QByteArray& body) {
    QByteArray transport(256, ' ');
    transport.replace(0, 9, "LABO TEST");
    transport.replace(80, 9, "Dr Martin");
    transport.replace(120, 4, "0000");
    return transport + body;
}

// The tests date the files they drop; the program never trusts a date, and takes a Nevora file
// once it has seen it unchanged for the wait. While one stands, a file the program first sees is
// taken to have been watched, unchanged, for as long as its date says: a program that was running
// when the file landed.
class WatchedAsDated {
public:
    WatchedAsDated() { install(); }
    ~WatchedAsDated() { SeenUnchanged::installWatched({}); }
    WatchedAsDated(const WatchedAsDated&) = delete;
    WatchedAsDated& operator=(const WatchedAsDated&) = delete;
    static void install() {
        SeenUnchanged::installWatched([](const FolderEntry& entry, qint64 nowMs) {
            const qint64 age =
                Clock::current().now().toMSecsSinceEpoch() - entry.modified.toMSecsSinceEpoch();
            return nowMs - std::max<qint64>(0, age);
        });
    }
};

// Within its scope, files are seen as the program sees them: landed as they are, whatever their
// dates.
class SeenAsLanded {
public:
    SeenAsLanded() { SeenUnchanged::installWatched({}); }
    ~SeenAsLanded() { WatchedAsDated::install(); }
    SeenAsLanded(const SeenAsLanded&) = delete;
    SeenAsLanded& operator=(const SeenAsLanded&) = delete;
};

class Home {
public:
    // The default key ("LABO") and a line-11 key ("CAB1") beside the master key.
    static constexpr std::size_t kKeyBytes = 4 * 1024 * 1024;

    Home() : clock_(QDateTime::currentDateTime()), scoped_(clock_) {
        QDir root(dir_.path());
        for (const char* name : {"Documents", "program/Clefs", "config", "tmp", "Emission"})
            root.mkpath(QString::fromLatin1(name));
        const QString clefs = root.filePath(QStringLiteral("program/Clefs"));
        reception_kit::writeKey(clefs, "Master", kKeyBytes, 1);
        reception_kit::writeKey(clefs, "CAB1", kKeyBytes, 2);
        reception_kit::writeKey(clefs, "LABO", kKeyBytes, 3);
        start();
    }
    ~Home() { app_.reset(); }

    // A new application object on the same home, as after the program was stopped and started
    // again; the settings are those of a first start, with the same emission folder.
    void restart() {
        app_.reset();
        start();
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    App& app() { return *app_; }
    Window1& window() { return app_->window1(); }
    FixedClock& clock() { return clock_; }
    QString path(const QString& relative) const { return QDir(dir_.path()).filePath(relative); }
    QString emission() const { return path(QStringLiteral("Emission")); }
    QString sent() const { return app_->settings().fsentfolder; }
    QString errorFolder() const { return app_->settings().fPepinTXFolder; }
    QString privateTemp() const { return app_->folders().temp(); }

    // A file in Emission/<folder>, its modification time set ageSeconds before the clock.
    QString drop(const QString& folder, const QString& name, const QByteArray& content,
                 int ageSeconds = 400) {
        QDir(emission()).mkpath(folder);
        const QString file = QDir(emission()).filePath(folder + '/' + name);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        out.write(content);
        out.close();
        setAge(file, ageSeconds);
        return file;
    }
    void setAge(const QString& file, qint64 ageMs) {
        QFile f(file);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(clock_.now().addMSecs(-ageMs), QFileDevice::FileModificationTime);
    }
    void setAge(const QString& file, int ageSeconds) { setAge(file, ageSeconds * qint64(1000)); }

    // The log file's messages (without date, time and extra text), and the whole lines.
    QList<QByteArray> logMessages() const {
        QList<QByteArray> messages;
        for (const QByteArray& line : logLines()) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 4) continue;
            messages << fields.mid(2, fields.size() - 3).join('\t');
        }
        return messages;
    }
    QList<QByteArray> logLines() const {
        QList<QByteArray> lines =
            readFile(path(QStringLiteral("Documents/ZoreviMV_Devav.log"))).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    bool logged(const QByteArray& prefix) const {
        for (const QByteArray& m : logMessages())
            if (m.startsWith(prefix)) return true;
        return false;
    }

    // How far the key file of owner has been spent: its header's offset; -1 when unreadable.
    qint32 keyOffset(const QString& owner) const {
        const std::optional<TypKeyHeader> header = keyHeader(owner);
        return header ? header->offset : -1;
    }

    // Key files the library refuses to encrypt with until a sound one is installed.
    enum class UnusableKey { Missing, KeyVersion0, NamingAnotherOwner, OffsetOutside };
    // Writes owner's key file of this year in that state (none at all for Missing).
    void writeUnusableKey(const QString& owner, UnusableKey fault) {
        const QString clefs = path(QStringLiteral("program/Clefs"));
        if (fault == UnusableKey::Missing) return;
        reception_kit::writeKey(clefs, owner.toStdString(), 64 * 1024, 99);
        TypKeyHeader header = *keyHeader(owner);
        if (fault == UnusableKey::KeyVersion0) header.KeyVersion = 0;
        if (fault == UnusableKey::NamingAnotherOwner) {
            const std::string other = "SOMEONE-ELSE";
            header.Name = {};
            std::copy(other.begin(), other.end(), header.Name.begin());
            header.lenname = static_cast<std::int32_t>(other.size());
        }
        if (fault == UnusableKey::OffsetOutside) header.offset = header.lenkey + 1;
        std::array<std::uint8_t, TypKeyHeader::kSize> bytes{};
        header.ToBytes(bytes);
        QFile file(keyFile(owner));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
                  qint64(bytes.size()));
    }

    // The text of an armoured body, decrypted with the home's keys.
    QByteArray decrypt(const QByteArray& armoured) {
        MorvellaPrivateClass library;
        QByteArray plain;
        QByteArray param;
        QByteArray id;
        const int32_t code = library.RBDecrypterMem4Priv(
            armoured, plain, app_->settings().fKeyFolderPath, param, id);
        return code == 0 ? plain : "DECRYPT ERR " + QByteArray::number(code);
    }
    // The files packed in a container, unpacked into a fresh folder: name (read as UTF-8, else
    // Windows-1252) -> content.
    QMap<QString, QByteArray> unpack(const QByteArray& container) {
        QTemporaryDir out;
        const QString source = out.filePath(QStringLiteral("in.mvz"));
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(container);
        file.close();
        QDir(out.path()).mkdir(QStringLiteral("files"));
        MorvellaClass library;
        const QByteArray target = QFile::encodeName(out.filePath(QStringLiteral("files"))) + '/';
        QMap<QString, QByteArray> files;
        if (library.RBDecrypterPieceJointe2(QFile::encodeName(source), target,
                                            app_->settings().fKeyFolderPath) != 0)
            return files;
        for (const FolderEntry& entry :
             FolderListing::entries(out.filePath(QStringLiteral("files")))) {
            files[entry.anyName()] = WholeFile::read(entry.path).value_or(QByteArray());
            // The folder's removal reads names as UTF-8 only.
            ::unlink(entry.path.constData());
        }
        return files;
    }

private:
    // owner's key file of this year; empty when there is none.
    QString keyFile(const QString& owner) const {
        const QDir clefs(path(QStringLiteral("program/Clefs")));
        const QStringList files = clefs.entryList({owner + QStringLiteral(".*")}, QDir::Files);
        return files.size() == 1 ? clefs.filePath(files.first()) : QString();
    }
    std::optional<TypKeyHeader> keyHeader(const QString& owner) const {
        const QString file = keyFile(owner);
        if (file.isEmpty()) return std::nullopt;
        const QByteArray bytes = readFile(file);
        if (bytes.size() < qsizetype(TypKeyHeader::kSize)) return std::nullopt;
        std::array<std::uint8_t, TypKeyHeader::kSize> header{};
        std::copy_n(bytes.constData(), header.size(), reinterpret_cast<char*>(header.data()));
        return TypKeyHeader::FromBytes(header);
    }

    void start() {
        QDir root(dir_.path());
        app_ = std::make_unique<App>(Folders::Paths{
            root.filePath(QStringLiteral("Documents")), root.filePath(QStringLiteral("program")),
            root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("tmp"))});
        wireGateway(*app_);
        app_->setPluginBinder([](const QString&) {
            QList<QByteArray> problems;
            for (const QString& p : PluginBindings::bindAll(QStringLiteral(MORV_BINARY_DIR "/bin")))
                problems << p.toUtf8();
            return problems;
        });
        app_->Event_Open();
        app_->stopTimers();
        app_->settings().fTxFolderItems = emission();
    }

    QTemporaryDir dir_;
    FixedClock clock_;
    ScopedClock scoped_;
    WatchedAsDated watched_;
    std::unique_ptr<App> app_;
};

// Runs work while the mail of the step under way is in flight, right after its hand-over: a step
// builds its mail once the server is reached, on the event loop after the call that started it
// has returned. False when the step ended without a mail.
inline bool whenHandedOver(Home& home, const std::function<void()>& work) {
    EmissionState& state = OutgoingPipeline::stateOf(home.window().emissionPipeline());
    bool ran = false;
    QObject context;
    // After the road's own handler, which builds and hands the mail over.
    QObject::connect(&home.window().TCPSocket1(), &SmtpClient::SessionReady, &context, [&] {
        if (ran || !state.mailInFlight() || state.reachingServer()) return;
        ran = true;
        work();
    });
    waitFor([&] { return ran || !state.mailInFlight(); });
    return ran;
}

// One batch from its start to its end, one tick of the send-step timer after each mail's outcome.
inline void runBatch(Home& home, int maxTicks = 50) {
    home.app().LancerEmission();
    for (int ticks = 0; ticks < maxTicks; ++ticks) {
        ASSERT_TRUE(waitFor([&home] {
            return !OutgoingPipeline::stateOf(home.window().emissionPipeline()).mailInFlight();
        }));
        if (!home.app().status().sendInProgress()) return;
        home.app().TimerSendNextOne_Action();
    }
    FAIL() << "the batch never ended";
}

}  // namespace EmissionTest
