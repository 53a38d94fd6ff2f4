// What a key's check costs the messages that use it, through the two real plug-ins as the program
// loads them: bytes read (from /proc/self/io) and time per message, with 64 MiB keys beside the
// same with 64 KiB keys.
//   EncryptInARow    text encryptions one after the other (the ordinary sending road);
//   NevoraMail       a Nevora mail: its text through MorvellaPrivateClass, its document packed
//                    through MorvellaClass, both with the same two keys;
//   EncryptAfterOther / DecryptAfterOther
//                    each message with keys just used by the other plug-in;
//   FreshKeys        encryptions in a row with keys installed the moment before.
// Each benchmark's key checks of its first message are made before the measure (warm-up); the
// "read/msg" counter is the bytes read per measured message, "msg_bytes" the message's own size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "KeyFile.h"
#include "PluginHost.h"
#include "TypUtils.h"
#include "app/PluginBindings.h"
#include "../tests/support/ProcessReads.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMessageBytes = 3600;
constexpr std::size_t kDocumentBytes = 20000;

fs::path ProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

QByteArray Message() {
    QByteArray text;
    for (int line = 0; static_cast<std::size_t>(text.size()) < kMessageBytes; ++line)
        text += "Ligne " + QByteArray::number(line) + " : potassium 4.2 mmol/l, sodium 140\n";
    text.truncate(static_cast<qsizetype>(kMessageBytes));
    return text;
}

// A key folder with Master and the user's key of this year (sound CRC), and a records folder
// the host names, as the program does.
class Keys {
public:
    explicit Keys(std::size_t keyBytes) : keyBytes_(keyBytes) {
        root_ = fs::path(dir_.path().toStdString());
        fs::create_directories(root_ / "Clefs");
        fs::create_directories(root_ / "Documents");
        PluginHost::setRecordsFolder(QString::fromStdString((root_ / "Documents").string()));
        Install();
        std::ofstream(root_ / "document.txt", std::ios::binary)
            << std::string(kDocumentBytes, 'd');
    }
    ~Keys() { PluginHost::setRecordsFolder({}); }

    // (Re)writes both key files, as a key copied into the folder.
    void Install() const {
        Write("Master", 1);
        Write("bench", 2);
    }
    QByteArray Prefix() const { return QByteArray::fromStdString(root_.string() + "/"); }
    QByteArray Document() const { return QByteArray::fromStdString((root_ / "document.txt").string()); }
    QByteArray Container() const {
        return QByteArray::fromStdString((root_ / "document.txt.mvz").string());
    }

private:
    void Write(const std::string& owner, std::uint32_t seed) const {
        Bytes key(keyBytes_);
        std::mt19937 random(seed);
        for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
        TypKeyHeader header;
        header.KeyVersion = 1;
        header.Year = CurrentYear();
        header.lenname = static_cast<std::int32_t>(owner.size());
        std::memcpy(header.Name.data(), owner.data(), owner.size());
        header.lenid = 4;
        std::memcpy(header.ID.data(), "B001", 4);
        header.lenkey = static_cast<std::int32_t>(keyBytes_);
        header.crc = TypUtils().Get_CRC(key);
        std::array<std::uint8_t, TypKeyHeader::kSize> bytes{};
        header.ToBytes(bytes);
        const fs::path path = root_ / "Clefs" / (owner + "." + std::to_string(header.Year - 1900));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
    }

    QTemporaryDir dir_;
    fs::path root_;
    std::size_t keyBytes_;
};

void Bind() {
    static const bool bound = [] {
        const QStringList problems =
            PluginBindings::bindAll(QString::fromStdString(ProgramFolder().string()));
        if (!problems.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(problems.join('\n')));
        return problems.isEmpty();
    }();
    if (!bound) std::abort();
}

struct Plugins {
    MorvellaPrivateClass privateClass;
    MorvellaClass morvellaClass;
};

void Check(benchmark::State& state, std::int32_t code, const char* what) {
    if (code == 0) return;
    state.SkipWithError((std::string(what) + " failed: " + std::to_string(code)).c_str());
}

std::int32_t EncryptText(MorvellaPrivateClass& plugin, const Keys& keys, QByteArray& armoured) {
    QByteArray id;
    return plugin.RBCrypterMem4(Message(), armoured, "bench", keys.Prefix(), "doctor", {}, id);
}

std::int32_t EncryptTextOther(MorvellaClass& plugin, const Keys& keys, QByteArray& armoured) {
    QByteArray id;
    return plugin.RBCrypterMem4(Message(), armoured, "bench", keys.Prefix(), "doctor", {}, id);
}

std::int32_t NevoraMail(Plugins& plugins, const Keys& keys) {
    QByteArray armoured;
    std::int32_t code = EncryptText(plugins.privateClass, keys, armoured);
    if (code != 0) return code;
    code = plugins.morvellaClass.RBCrypterPieceJointe2(keys.Document(), keys.Container(), "bench",
                                                       keys.Prefix(), "doctor", 0);
    return code;
}

void Report(benchmark::State& state, std::uint64_t readBefore, std::size_t messageBytes) {
    const auto messages = static_cast<double>(state.iterations());
    state.counters["read/msg"] =
        benchmark::Counter(static_cast<double>(processBytesRead() - readBefore) / messages);
    state.counters["msg_bytes"] = benchmark::Counter(static_cast<double>(messageBytes));
}

std::size_t KeyBytes(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0)) << 10;
}

// One message per iteration, after `warmUps` messages outside the measure.
template <typename Message>
void Measure(benchmark::State& state, int warmUps, std::size_t messageBytes, Message&& message) {
    for (int i = 0; i < warmUps; ++i) Check(state, message(), "warm-up");
    const std::uint64_t before = processBytesRead();
    for (auto _ : state) Check(state, message(), "message");
    Report(state, before, messageBytes);
}

void BM_EncryptInARow(benchmark::State& state) {
    Bind();
    const Keys keys(KeyBytes(state));
    Plugins plugins;
    QByteArray armoured;
    Measure(state, 1, kMessageBytes,
            [&] { return EncryptText(plugins.privateClass, keys, armoured); });
}

void BM_NevoraMail(benchmark::State& state) {
    Bind();
    const Keys keys(KeyBytes(state));
    Plugins plugins;
    Measure(state, 1, kMessageBytes + kDocumentBytes, [&] { return NevoraMail(plugins, keys); });
}

void BM_EncryptAfterOther(benchmark::State& state) {
    Bind();
    const Keys keys(KeyBytes(state));
    Plugins plugins;
    QByteArray armoured;
    bool other = false;
    Measure(state, 2, kMessageBytes, [&] {
        other = !other;
        return other ? EncryptTextOther(plugins.morvellaClass, keys, armoured)
                     : EncryptText(plugins.privateClass, keys, armoured);
    });
}

void BM_DecryptAfterOther(benchmark::State& state) {
    Bind();
    const Keys keys(KeyBytes(state));
    Plugins plugins;
    QByteArray armoured;
    Check(state, EncryptText(plugins.privateClass, keys, armoured), "warm-up");
    QByteArray plain;
    QByteArray id;
    Check(state, plugins.morvellaClass.RBDecrypterMem4(armoured, plain, keys.Prefix(), id),
          "warm-up");
    std::uint64_t decryptionReads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The other plug-in uses the keys: their headers change.
        QByteArray other;
        Check(state, EncryptText(plugins.privateClass, keys, other), "encryption");
        const std::uint64_t before = processBytesRead();
        state.ResumeTiming();
        Check(state, plugins.morvellaClass.RBDecrypterMem4(armoured, plain, keys.Prefix(), id),
              "decryption");
        decryptionReads += processBytesRead() - before;
    }
    state.counters["read/msg"] = benchmark::Counter(static_cast<double>(decryptionReads) /
                                                    static_cast<double>(state.iterations()));
    state.counters["msg_bytes"] = benchmark::Counter(static_cast<double>(armoured.size()));
}

void BM_FreshKeys(benchmark::State& state) {
    Bind();
    const Keys keys(KeyBytes(state));
    Plugins plugins;
    QByteArray armoured;
    keys.Install();
    Measure(state, 0, kMessageBytes,
            [&] { return EncryptText(plugins.privateClass, keys, armoured); });
}

// The messages of a benchmark, divided by KEY_USE_BENCH_DIVISOR when it is set: a shorter look
// at a tree where every message reads whole keys.
std::int64_t Messages(std::int64_t count) {
    const char* divisor = std::getenv("KEY_USE_BENCH_DIVISOR");
    const long value = divisor != nullptr ? std::strtol(divisor, nullptr, 10) : 1;
    return std::max<std::int64_t>(1, count / std::max(1L, value));
}

constexpr std::int64_t k64KiB = 64;
constexpr std::int64_t k16MiB = 16 << 10;
constexpr std::int64_t k64MiB = 64 << 10;

BENCHMARK(BM_EncryptInARow)->Arg(k64MiB)->Arg(k64KiB)->Iterations(Messages(1000))->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NevoraMail)->Arg(k64MiB)->Arg(k64KiB)->Iterations(Messages(100))->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptAfterOther)->Arg(k16MiB)->Iterations(Messages(1000))->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptAfterOther)->Arg(k16MiB)->Iterations(Messages(1000))->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshKeys)->Arg(k16MiB)->Iterations(Messages(200))->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
