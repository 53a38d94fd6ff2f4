// Text encryption and decryption of a 10 MiB document, the armour alone, and coreutils base64 on
// the same bytes (run as a process; its wall time is reported as manual time) for comparison.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "Armour.h"
#include "KeyFile.h"
#include "LibraryClock.h"
#include "TypUtils.h"
#include "crypto.h"

namespace {

// The plain size is the unit of every rate here: even where the armoured text is what gets read,
// the bytes counted are these 10,485,760, so the figures compare directly.
constexpr std::size_t kDocumentBytes = 10u << 20;
constexpr std::size_t kKeyBytes = 1u << 20;

// A Windows-1252 document with LF line ends and some accented letters.
const std::string& document() {
    // Built on the first call and then shared. The fixed seed gives each run the same bytes, so
    // results from different runs measure the same work.
    static const std::string text = [] {
        std::mt19937 random(42);
        const std::string_view letters = "abcdefghijklmnopqrstuvwxyz \xE9\xE8\xE0\xE7";
        std::string t(kDocumentBytes, ' ');
        for (std::size_t i = 0; i < t.size(); ++i) {
            // Each line is 71 letters and a LF: the first LF falls at index 71, the next at 143.
            // 10,485,760 is not a multiple of 72, so the text ends with 40 letters and no LF.
            t[i] = (i % 72 == 71) ? '\n' : letters[random() % letters.size()];
        }
        return t;
    }();
    return text;
}

// The folder is made at the first call and shared by the keys and the benchmarks' files. mkdtemp
// writes the unique name over the X's in place, which is why the pattern is a mutable string; main
// removes the whole folder.
std::filesystem::path scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "textbench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::filesystem::create_directories(std::filesystem::path(pattern) / "Clefs");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Writes one key file, header first and key bytes after it. The owner must be no longer than
// header.Name holds, since its whole length is copied there.
void writeKey(const std::string& owner) {
    const int year = LibraryClock::LocalNow().tm_year + 1900;
    TypKeyHeader header;
    header.KeyVersion = 1;
    header.Year = year;
    header.lenname = static_cast<std::int32_t>(owner.size());
    std::memcpy(header.Name.data(), owner.data(), owner.size());
    header.lenkey = static_cast<std::int32_t>(kKeyBytes);
    // Seeded by the name's length, 6 for Master and 5 for bench: the two keys differ, yet stay the
    // same from run to run. A new owner with a length already used would get the same key bytes.
    std::mt19937 random(owner.size());
    std::string key(kKeyBytes, '\0');
    for (char& c : key) c = static_cast<char>(random());
    // A key is used only while its bytes match the CRC-32 its header carries.
    header.crc = TypUtils().Get_CRC(
        std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    std::array<std::uint8_t, TypKeyHeader::kSize> bytes{};
    // Serialised only now because the header must already carry the CRC computed above.
    header.ToBytes(bytes);
    // The extension is the year counted from 1900, so 2025 gives bench.125, while the header holds
    // the full year.
    std::ofstream out(scratch() / "Clefs" / (owner + "." + std::to_string(year - 1900)),
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out << key;
}

// The first call writes both keys, so whoever asks for the folder finds them in place. The prefix
// returned is the parent of Clefs, with its final slash, not Clefs itself.
const std::string& keyFolder() {
    static const std::string prefix = [] {
        writeKey("Master");
        writeKey("bench");
        return scratch().string() + "/";
    }();
    return prefix;
}

// A failure aborts the whole program, so a time is never reported for an encryption that did not
// happen.
void encryptOnce(std::string& armoured) {
    TextCrypto::EncryptRequest request;
    request.text = document();
    request.user = "bench";
    request.keyFolder = keyFolder();
    request.to = "doctor";
    request.withMessageId = true;
    std::string id;
    const std::int32_t code = TextCrypto::Encrypt(request, armoured, id);
    if (code != 0) {
        std::fprintf(stderr, "encryption failed: %d\n", code);
        std::abort();
    }
}

void BM_TextEncrypt(benchmark::State& state) {
    std::string armoured;
    for (auto _ : state) {
        encryptOnce(armoured);
        benchmark::DoNotOptimize(armoured.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_TextEncrypt)->Unit(benchmark::kMillisecond);

void BM_TextDecrypt(benchmark::State& state) {
    std::string armoured;
    // Done before the loop, so neither the encryption nor the making of the document and keys
    // counts in the decryption time.
    encryptOnce(armoured);
    TextCrypto::Decrypted out;
    for (auto _ : state) {
        if (TextCrypto::Decrypt(armoured, keyFolder(), out) != 0) std::abort();
        benchmark::DoNotOptimize(out.plain.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_TextDecrypt)->Unit(benchmark::kMillisecond);

void BM_ArmourWrite(benchmark::State& state) {
    std::string text;
    for (auto _ : state) {
        text = Armour::write(document());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_ArmourWrite)->Unit(benchmark::kMillisecond);

void BM_ArmourRead(benchmark::State& state) {
    // Armoured once outside the loop; only the reading back is timed.
    const std::string text = Armour::write(document());
    std::vector<unsigned char> out;
    for (auto _ : state) {
        if (Armour::read(text, out) != 0) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_ArmourRead)->Unit(benchmark::kMillisecond);

// A plain copy of the same bytes, a reference for what merely moving them through memory costs.
void BM_MemoryCopy(benchmark::State& state) {
    std::string copy(kDocumentBytes, '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), document().data(), kDocumentBytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond);

void BM_FileRead(benchmark::State& state) {
    const auto input = scratch() / "document.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first read.
    std::ofstream(input, std::ios::binary) << document();
    std::string bytes(kDocumentBytes, '\0');
    for (auto _ : state) {
        // Opened anew each time, so the measure includes opening and closing the file.
        std::ifstream in(input, std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond);

// coreutils base64 over the same bytes, file to /dev/null (60 symbols a line, like the armour).
void runBase64(benchmark::State& state, const std::string& arguments,
               const std::filesystem::path& input) {
    const std::string command = "base64 " + arguments + " '" + input.string() + "' >/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* process = popen(command.c_str(), "r");
        // pclose waits for the command to end and returns its status, so the clock read below
        // covers the shell's start and the whole run.
        if (!process || pclose(process) != 0) {
            state.SkipWithError("base64 failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentBytes));
}

void BM_CoreutilsBase64Encode(benchmark::State& state) {
    const auto input = scratch() / "document.bin";
    std::ofstream(input, std::ios::binary) << document();
    runBase64(state, "-w 60", input);
}
BENCHMARK(BM_CoreutilsBase64Encode)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CoreutilsBase64Decode(benchmark::State& state) {
    const auto plain = scratch() / "document.bin";
    const auto encoded = scratch() / "document.b64";
    std::ofstream(plain, std::ios::binary) << document();
    const std::string command =
        "base64 -w 60 '" + plain.string() + "' > '" + encoded.string() + "'";
    // The encoded input is prepared outside the measure. With its line ends it is 14,214,033
    // bytes, though the rate still counts the decoded 10 MiB.
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("base64 failed");
        return;
    }
    runBase64(state, "-d", encoded);
}
BENCHMARK(BM_CoreutilsBase64Decode)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the benchmarks, which keep their keys and files there. If a filter left the
    // folder unused, this call creates it and removes it at once.
    std::filesystem::remove_all(scratch());
    return 0;
}
