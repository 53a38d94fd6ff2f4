// Attachment containers of 100 MiB (four files of 25 MiB): packing into an encrypted ".mvz" file
// and unpacking it into a folder, side by side with the binary encryption and decryption, file
// to file, of one file holding the same 100 MiB (what packing costs at least); and the loader
// alone on the plain container in memory. "peak_MiB" is how far the process's resident memory
// rose above where it stood before the call: it must not grow with the files' sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "BinaryCrypto.h"
#include "ContainerPacking.h"
#include "KeyFile.h"
#include "TypPieceJointe.h"
#include "TypUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 25u * 1024 * 1024;
constexpr int kFiles = 4;
constexpr std::size_t kKeyBytes = 1u << 20;

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void writeKey(const fs::path& clefs, const std::string& owner, std::uint32_t seed) {
    const Bytes key = pattern(kKeyBytes, seed);
    TypKeyHeader header;
    header.KeyVersion = 1;
    header.Year = std::stoi(TypUtilsUnix::GetYearAsText()) + 1900;
    std::copy(owner.begin(), owner.end(), header.Name.begin());
    header.lenname = static_cast<std::int32_t>(owner.size());
    header.lenkey = static_cast<std::int32_t>(key.size());
    header.crc = TypUtils().Get_CRC(key);
    Bytes file(TypKeyHeader::kSize);
    header.ToBytes(std::span(file).first<TypKeyHeader::kSize>());
    file.insert(file.end(), key.begin(), key.end());
    writeFile(clefs / (owner + "." + TypUtilsUnix::GetYearAsText()), file);
}

// Keys, the four sources and the folders, made once.
struct Workspace {
    fs::path root = fs::temp_directory_path() / "container-bench";
    std::string sources;
    std::string keyFolder = root.string() + "/";
    std::string mvz = (root / "pack.mvz").string();
    std::string out = (root / "out").string() + "/";
    std::string joined = (root / "joined.bin").string();
    std::string joinedMvb = (root / "joined.bin.mvb").string();

    Workspace() {
        fs::remove_all(root);
        fs::create_directories(root / "Clefs");
        fs::create_directories(root / "out");
        writeKey(root / "Clefs", "Master", 1);
        writeKey(root / "Clefs", "bench", 2);
        std::ofstream all(joined, std::ios::binary);
        for (int i = 0; i < kFiles; ++i) {
            const fs::path path = root / ("document" + std::to_string(i) + ".pdf");
            const Bytes bytes = pattern(kFileBytes, 10 + static_cast<std::uint32_t>(i));
            writeFile(path, bytes);
            all.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            sources += (i ? "|" : "") + path.string();
        }
    }
    ~Workspace() { fs::remove_all(root); }

    std::int32_t pack() const {
        return MORCrypterPieceJointe2(sources.c_str(), mvz.c_str(), "bench", keyFolder.c_str(),
                                      "dr@x.test", 0, 0);
    }
};

// Resident memory in KiB: now, and the peak since the last reset.
std::int64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    }
    return 0;
}

// Runs call once and reports how far resident memory rose above its level before the call.
template <typename Call>
double peakRiseMiB(Call&& call) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current level
    const std::int64_t before = statusKiB("VmRSS");
    call();
    return static_cast<double>(statusKiB("VmHWM") - before) / 1024.0;
}

Workspace& workspace() {
    static Workspace instance;
    return instance;
}

constexpr std::int64_t kPayload = static_cast<std::int64_t>(kFileBytes) * kFiles;

void BM_ContainerPack(benchmark::State& state) {
    workspace();  // the sources are made before the clock starts
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakRiseMiB([&] {
                            if (workspace().pack() != 0) state.SkipWithError("pack");
                        }));
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ContainerPack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BinaryEncryptFile(benchmark::State& state) {
    const Workspace& w = workspace();
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakRiseMiB([&] {
                            if (crypterbinaire2(w.joined.c_str(), w.joinedMvb.c_str(), "bench",
                                                w.keyFolder.c_str(), 0) != 0) {
                                state.SkipWithError("encrypt");
                            }
                        }));
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_BinaryEncryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContainerUnpack(benchmark::State& state) {
    Workspace& w = workspace();
    if (w.pack() != 0) state.SkipWithError("pack");
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(
            peak, peakRiseMiB([&] {
                if (MORDecrypterPJ(w.mvz.c_str(), w.out.c_str(), w.keyFolder.c_str(), 0) != 0) {
                    state.SkipWithError("unpack");
                }
            }));
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ContainerUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

// decrypterbinaire writes next to its source: the joined file itself is its target.
void BM_BinaryDecryptFile(benchmark::State& state) {
    Workspace& w = workspace();
    if (crypterbinaire2(w.joined.c_str(), w.joinedMvb.c_str(), "bench", w.keyFolder.c_str(), 0) !=
        0) {
        state.SkipWithError("encrypt");
    }
    double peak = 0;
    for (auto _ : state) {
        peak =
            std::max(peak, peakRiseMiB([&] {
                         if (decrypterbinaire(w.joinedMvb.c_str(), w.keyFolder.c_str(), 0) != 0) {
                             state.SkipWithError("decrypt");
                         }
                     }));
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_BinaryDecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContainerLoadInMemory(benchmark::State& state) {
    TypPieceJointe container;
    container.InitCreate(nullptr);
    for (int i = 0; i < kFiles; ++i) {
        container.AddBlock(TypInfo{}, pattern(kFileBytes, static_cast<std::uint32_t>(i)),
                           "document" + std::to_string(i) + ".pdf");
    }
    Bytes serialised;
    container.GetStruct(serialised);
    for (auto _ : state) {
        TypPieceJointe loaded;
        loaded.InitCreate(nullptr);
        if (loaded.LoadStruct(serialised) != 0) state.SkipWithError("load");
        benchmark::DoNotOptimize(loaded.Entries().data());
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_ContainerLoadInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
