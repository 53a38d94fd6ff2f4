/*
 * Turns key events into tab-separated text lines and hands them to one installed callback. The
 * public notice functions build their line inside Guarded, so no exception reaches the key
 * operation that called them, and pass it to Send, which calls the sink. The sink and the set of
 * devices already reported share one mutex, which is not held while the sink runs. With no sink
 * installed, a line is built and then dropped.
 */
#include "KeyNotices.h"

#include <mutex>
#include <set>
#include <utility>

#include "ResultCodes.h"
#include "TypUtils.h"

namespace KeyNotices {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& Installed() {
    static Sink sink;
    return sink;
}

// The file systems told to have no flush for folders, each told once to the sink installed.
std::set<std::uint64_t>& UnflushedDevices() {
    static std::set<std::uint64_t> devices;
    return devices;
}

void Send(const std::string& line, bool oncePerDay) {
    // The sink is copied under the lock and called after it is released: a sink that itself calls
    // Install would otherwise deadlock on this non-recursive mutex. A sink replaced in between can
    // still receive this line.
    Sink sink;
    {
        std::lock_guard lock(SinkMutex());
        sink = Installed();
    }
    if (sink) sink(line, oncePerDay);
}

std::string KeyField(const TypKeyHeader& key) {
    return key.OwnerName() + "\t" + TypUtils::MyNumToString(key.Year);
}

void Notify(const TypKeyHeader& key, std::size_t count) {
    // An offset equal to lenkey is accepted. Ruling out negative values here keeps the unsigned
    // conversions below exact.
    if (key.lenkey <= 0 || count == 0 || key.offset < 0 || key.offset > key.lenkey) return;
    const auto lenkey = static_cast<std::uint64_t>(key.lenkey);
    const std::uint64_t end = static_cast<std::uint64_t>(key.offset) + count;
    // An encryption that reaches the key's last byte leaves the next one to start again at the
    // first: from then on key bytes are used twice.
    if (end >= lenkey) {
        Send("ATTENTION\tClef entièrement utilisée, ses octets sont réutilisés\t" + KeyField(key),
             false);
        return;
    }
    // Strictly less than a tenth: with lenkey 1000 and offset 850, count 50 leaves 100 and sends
    // nothing, while count 51 leaves 99 and sends. The 64-bit product cannot overflow for a 32-bit
    // lenkey.
    if ((lenkey - end) * 10 < lenkey) {
        Send("ATTENTION\tMoins d'un dixième de la clef reste à utiliser\t" + KeyField(key), true);
    }
}

const char* RefusalText(std::int32_t code) {
    switch (code) {
        case MorvResult::kKeyNotTheLayers:
            return "Clef différente de celle qui a chiffré le message, message refusé";
        case MorvResult::kCrcMismatch:
            return "Clef endommagée, ses octets ne correspondent plus à son CRC, clef refusée";
        default:
            // Null makes KeyRefused silent, so CheckLayerKey can pass its result on without
            // testing it for success first.
            return nullptr;
    }
}

const char* RecordFaultText(RecordFault fault) {
    switch (fault) {
        case RecordFault::Unreadable:
            return "Usage enregistré de la clef illisible, clef refusée";
        case RecordFault::Unwritable:
            return "Usage de la clef impossible à enregistrer, clef refusée";
        case RecordFault::AnotherKey:
            return "Usage enregistré d'une autre clef sous le nom de celle-ci, clef refusée";
    }
    return "";
}

template <typename Body>
void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        // A notice lost for want of memory is no reason to change what the key operation did.
    }
}

}  // namespace

void KeyRefused(const TypKeyHeader& key, std::int32_t code, Use use) noexcept {
    Guarded([&] {
        if (const char* text = RefusalText(code)) {
            Send(std::string("ATTENTION\t") + text + "\t" + KeyField(key), use == Use::Encrypt);
        }
    });
}

void KeyUseRefused(const TypKeyHeader& key, RecordFault fault, const std::string& record) noexcept {
    Guarded([&] {
        Send(std::string("ATTENTION\t") + RecordFaultText(fault) + "\t" + KeyField(key) + "\t" +
                 record,
             true);
    });
}

void KeyCaughtUp(const TypKeyHeader& key, std::int32_t headerOffset,
                 std::int32_t recordedOffset) noexcept {
    Guarded([&] {
        Send("ATTENTION\tClef en retard sur son usage enregistré, reprise à "
             "la position enregistrée\t" +
                 KeyField(key) + "\t" + TypUtils::MyNumToString(headerOffset) + "\t" +
                 TypUtils::MyNumToString(recordedOffset),
             false);
    });
}

void FoldersNotFlushed(std::uint64_t device, const std::string& folder) noexcept {
    Guarded([&] {
        {
            std::lock_guard lock(SinkMutex());
            // The device is marked before the line is sent, even when no sink is installed; the
            // lock's scope ends first because Send takes the same mutex.
            if (!UnflushedDevices().insert(device).second) return;
        }
        const std::string line =
            "ATTENTION\tSystème de fichiers ne vidant pas ses dossiers sur le disque, écritures "
            "poursuivies\t" +
            folder;
        Send(line, false);
    });
}

void Install(Sink sink) {
    std::lock_guard lock(SinkMutex());
    Installed() = std::move(sink);
    // Cleared under the same lock as the swap, so the new sink is told again about devices
    // reported earlier.
    UnflushedDevices().clear();
}

void KeyBytesTaken(const TypKeyHeader& key, std::size_t count) noexcept {
    Guarded([&] { Notify(key, count); });
}

}  // namespace KeyNotices
