// MIME unpacking of a 20 MiB mail with five Base64 attachments, and of a mail of 20,000 small
// unnamed text parts (each a file of its own, numbered "corps-2.txt", "corps-3.txt" ...), by the
// first unpacker and by the second one (the mail model), next to GMime parsing the same mails and
// decoding every part into files of the same kind of folder. The model's benchmarks also report
// the peak of the memory that C++ allocations hold during one unpacking, as a multiple of the
// mail's size.
#include "Email.h"
#include "MimeUnpacker.h"
#include "VardekDemimer2.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmime/gmime.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

// Bytes held by C++ allocations, and their peak since the last reset.
namespace {
std::atomic<std::size_t> gHeld{0};
std::atomic<std::size_t> gPeak{0};
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t held = gHeld += malloc_usable_size(block);
    std::size_t peak = gPeak.load();
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    gHeld -= malloc_usable_size(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMailBytes = 20u << 20;
constexpr int kAttachments = 5;
constexpr int kManyParts = 20000;

std::string base64Lines(std::size_t bytes, unsigned seed) {
    static constexpr char kSymbols[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes + bytes / 38);
    unsigned state = seed;
    for (std::size_t i = 0; i < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        out += kSymbols[(state >> 16) & 63];
        if (i % 76 == 75) out += "\r\n";
    }
    return out;
}

// A Thunderbird-shaped mail: text and HTML alternatives, then five PDF attachments.
const std::string& mail() {
    static const std::string text = [] {
        const std::string b = "------------0a1b2c3d4e5f6a7b8c9d0e1f";
        const std::string alt = "------------9f8e7d6c5b4a39281706f5e4";
        std::string m =
            "From: a@lab.example\r\nTo: b@clinic.example\r\nSubject: Resultats\r\nMIME-Version: "
            "1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"" +
            b + "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n--" + b +
            "\r\nContent-Type: multipart/alternative;\r\n boundary=\"" + alt + "\"\r\n\r\n--" +
            alt +
            "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
            "quoted-printable\r\n\r\nBonjour, voici les r=C3=A9sultats.\r\n\r\n--" +
            alt +
            "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: "
            "quoted-printable\r\n\r\n<html><body><p>Bonjour, voici les "
            "r=C3=A9sultats.</p></body></html>\r\n\r\n--" +
            alt + "--\r\n";
        const std::size_t each = (kMailBytes - m.size() - 2000) / kAttachments * 76 / 78;
        for (int i = 1; i <= kAttachments; ++i) {
            m += "--" + b + "\r\nContent-Type: application/pdf; name=\"r" + std::to_string(i) +
                 ".pdf\"\r\nContent-Disposition: attachment; filename=\"r" + std::to_string(i) +
                 ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                 base64Lines(each, static_cast<unsigned>(i)) + "\r\n\r\n";
        }
        return m + "--" + b + "--\r\n";
    }();
    return text;
}

// About 0.8 MB: one unnamed text part after the other, as a mailing robot may send them.
const std::string& manyPartsMail() {
    static const std::string text = [] {
        std::string m =
            "From: a@lab.example\r\nTo: b@clinic.example\r\nSubject: Lignes\r\nMIME-Version: "
            "1.0\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n\r\n";
        for (int i = 0; i < kManyParts; ++i)
            m += "--P\r\nContent-Type: text/plain\r\n\r\nligne " + std::to_string(i) + "\r\n";
        return m + "--P--\r\n";
    }();
    return text;
}

// A private folder with "mail/", "html/" and "pj/", emptied between iterations.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "mimebench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        for (const char* sub : {"mail", "html", "pj"}) fs::create_directory(root_ / sub);
    }
    ~WorkFolder() { fs::remove_all(root_); }
    std::string folder(const char* sub) const { return (root_ / sub).string() + "/"; }
    void empty() const {
        for (const char* sub : {"mail", "html", "pj"}) {
            for (const auto& file : fs::directory_iterator(root_ / sub)) fs::remove(file.path());
        }
    }

private:
    fs::path root_;
};

// Unpacks the mail into the work folders once per iteration, emptying them in between.
template <typename Unpack>
void unpackEach(benchmark::State& state, const std::string& m, Unpack unpack) {
    WorkFolder work;
    const std::string mailFolder = work.folder("mail");
    const std::string htmlFolder = work.folder("html");
    const std::string pjFolder = work.folder("pj");
    for (auto _ : state) {
        if (unpack(m, mailFolder, htmlFolder, pjFolder) != 0) {
            state.SkipWithError("unpacking failed");
            break;
        }
        state.PauseTiming();
        work.empty();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

std::int32_t firstUnpacker(const std::string& m, const std::string& mailFolder,
                           const std::string& htmlFolder, const std::string& pjFolder) {
    return VardekDemimer(m, mailFolder, htmlFolder, pjFolder, 0);
}

std::int32_t secondUnpacker(const std::string& m, const std::string& mailFolder,
                            const std::string& htmlFolder, const std::string& pjFolder) {
    return VardekDemimer2(m, mailFolder, htmlFolder, pjFolder);
}

void BM_VardekDemimer(benchmark::State& state) {
    unpackEach(state, mail(), firstUnpacker);
    state.counters["mail_MiB"] = static_cast<double>(mail().size()) / (1 << 20);
}
BENCHMARK(BM_VardekDemimer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mail of many small parts: every part gets a numbered file.
void BM_VardekDemimerManyParts(benchmark::State& state) {
    unpackEach(state, manyPartsMail(), firstUnpacker);
    state.counters["parts"] = kManyParts;
}
BENCHMARK(BM_VardekDemimerManyParts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VardekDemimer2ManyParts(benchmark::State& state) {
    unpackEach(state, manyPartsMail(), secondUnpacker);
    state.counters["parts"] = kManyParts;
}
BENCHMARK(BM_VardekDemimer2ManyParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak bytes held above what was held when the scope began.
class PeakMemory {
public:
    PeakMemory() : base_(gHeld.load()) { gPeak = base_; }
    double mib() const { return static_cast<double>(gPeak.load() - base_) / (1 << 20); }

private:
    std::size_t base_;
};

void BM_VardekDemimer2(benchmark::State& state) {
    const std::string& m = mail();
    WorkFolder work;
    const std::string mailFolder = work.folder("mail");
    const std::string htmlFolder = work.folder("html");
    const std::string pjFolder = work.folder("pj");
    double peak = 0;
    for (auto _ : state) {
        const PeakMemory memory;
        if (VardekDemimer2(m, mailFolder, htmlFolder, pjFolder) != 0) {
            state.SkipWithError("unpacking failed");
            break;
        }
        peak = std::max(peak, memory.mib());
        state.PauseTiming();
        work.empty();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
    state.counters["peak_MiB"] = peak;
    state.counters["peak_per_mail"] = peak / (static_cast<double>(m.size()) / (1 << 20));
}
BENCHMARK(BM_VardekDemimer2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model alone: parsing and decoding every part and view in memory.
void BM_EmailParseAndDecode(benchmark::State& state) {
    const std::string& m = mail();
    double peak = 0;
    for (auto _ : state) {
        const PeakMemory memory;
        Email email;
        email.initFromEml(m.data(), static_cast<long>(m.size()));
        long count = 0;
        email.getNumberOfPart(count);
        std::size_t decoded = 0;
        for (long i = 0; i < count; ++i) {
            MailPart* part = nullptr;
            email.getMailPartAt(i, part);
            std::int32_t length = 0;
            part->getDecodedContentLenght(length);
            decoded += static_cast<std::size_t>(length);
        }
        benchmark::DoNotOptimize(decoded);
        peak = std::max(peak, memory.mib());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
    state.counters["peak_MiB"] = peak;
    state.counters["peak_per_mail"] = peak / (static_cast<double>(m.size()) / (1 << 20));
}
BENCHMARK(BM_EmailParseAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Decodes every leaf part of the tree into its own file of the folder; returns the count.
int decodeParts(GMimeObject* object, const std::string& folder, int written) {
    if (GMIME_IS_MULTIPART(object)) {
        auto* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            written = decodeParts(g_mime_multipart_get_part(multipart, i), folder, written);
        return written;
    }
    if (!GMIME_IS_PART(object)) return written;
    const std::string path = folder + "part" + std::to_string(written);
    GRef<GMimeStream> file(
        g_mime_stream_fs_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, nullptr));
    if (!file) return written;
    // Closed by the unref, without the fsync that a flush of a file stream adds.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(object)), file.get());
    return written + 1;
}

void gmimeParseAndDecode(benchmark::State& state, const std::string& m, int leaves) {
    g_mime_init();
    GByteArray* bytes = g_byte_array_sized_new(static_cast<guint>(m.size()));
    g_byte_array_append(bytes, reinterpret_cast<const guint8*>(m.data()),
                        static_cast<guint>(m.size()));
    WorkFolder work;
    const std::string pjFolder = work.folder("pj");
    for (auto _ : state) {
        GRef<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
        GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
        if (!message ||
            decodeParts(g_mime_message_get_mime_part(message.get()), pjFolder, 0) != leaves) {
            state.SkipWithError("GMime parsing failed");
            break;
        }
        state.PauseTiming();
        work.empty();
        state.ResumeTiming();
    }
    g_byte_array_unref(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}

void BM_GMimeParseAndDecode(benchmark::State& state) {
    gmimeParseAndDecode(state, mail(), kAttachments + 2);
}
BENCHMARK(BM_GMimeParseAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GMimeParseAndDecodeManyParts(benchmark::State& state) {
    gmimeParseAndDecode(state, manyPartsMail(), kManyParts);
}
BENCHMARK(BM_GMimeParseAndDecodeManyParts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
