#include "KeyFile.h"

#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "KeyIntegrity.h"
#include "ResultCodes.h"
#include "TypFileRef.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

using Vector = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kWidth = sizeof(Vector);

Vector Load(const std::uint8_t* p) {
    Vector v;
    std::memcpy(&v, p, kWidth);
    return v;
}

void Store(std::uint8_t* p, Vector v) {
    std::memcpy(p, &v, kWidth);
}

}  // namespace

namespace {

// The same with stores that go around the cache: for results too large to be read back from
// it, writing them without first reading their lines in saves a third of the memory traffic.
bool XorAroundCache(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* k,
                    const std::uint8_t* k2, std::size_t count) {
#ifdef __SSE2__
    std::size_t i = 0;
    for (; i < count && reinterpret_cast<std::uintptr_t>(out + i) % kWidth != 0; ++i) {
        out[i] = in[i] ^ k[i] ^ (k2 ? k2[i] : 0);
    }
    for (; i + kWidth <= count; i += kWidth) {
        Vector v = Load(in + i) ^ Load(k + i);
        if (k2) v ^= Load(k2 + i);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), reinterpret_cast<__m128i>(v));
    }
    for (; i < count; ++i) out[i] = in[i] ^ k[i] ^ (k2 ? k2[i] : 0);
    _mm_sfence();
    return true;
#else
    (void)in, (void)out, (void)k, (void)k2, (void)count;
    return false;
#endif
}

}  // namespace

void XorBlocks(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
               std::span<const std::uint8_t> key, std::span<const std::uint8_t> second,
               bool aroundCache) {
    const std::size_t count = destination.size();
    const std::uint8_t* in = source.data();
    const std::uint8_t* k = key.data();
    std::uint8_t* out = destination.data();
    const std::uint8_t* k2 = second.empty() ? nullptr : second.data();
    if (aroundCache && XorAroundCache(in, out, k, k2, count)) return;
    std::size_t i = 0;
    if (k2 == nullptr) {
        for (; i + kWidth <= count; i += kWidth) Store(out + i, Load(in + i) ^ Load(k + i));
        for (; i < count; ++i) out[i] = in[i] ^ k[i];
        return;
    }
    for (; i + kWidth <= count; i += kWidth) {
        Store(out + i, Load(in + i) ^ Load(k + i) ^ Load(k2 + i));
    }
    for (; i < count; ++i) out[i] = in[i] ^ k[i] ^ k2[i];
}

TypKeyHeader TypKeyHeader::FromBytes(std::span<const std::uint8_t, kSize> bytes) {
    TypKeyHeader header;
    ByteReader reader(bytes);
    reader.ReadI32(header.KeyVersion);
    reader.ReadI32(header.Year);
    reader.ReadI32(header.lenid);
    reader.ReadBytes(header.ID);
    reader.ReadI32(header.lenname);
    reader.ReadBytes(header.Name);
    reader.ReadI32(header.lenkey);
    reader.ReadI32(header.offset);
    reader.ReadI32(header.nummessage);
    reader.ReadU32(header.crc);
    reader.ReadBytes(header.Reserve);
    return header;
}

void TypKeyHeader::ToBytes(std::span<std::uint8_t, kSize> bytes) const {
    ByteWriter writer(bytes);
    writer.PutI32(KeyVersion);
    writer.PutI32(Year);
    writer.PutI32(lenid);
    writer.PutBytes(ID);
    writer.PutI32(lenname);
    writer.PutBytes(Name);
    writer.PutI32(lenkey);
    writer.PutI32(offset);
    writer.PutI32(nummessage);
    writer.PutU32(crc);
    writer.PutBytes(Reserve);
}

std::string TypKeyHeader::OwnerName(std::size_t limit) const {
    if (lenname <= 0) return {};
    const std::size_t count =
        std::min({static_cast<std::size_t>(lenname), limit, static_cast<std::size_t>(kNameBytes)});
    return std::string(Name.begin(), Name.begin() + static_cast<std::ptrdiff_t>(count));
}

KeyFile::~KeyFile() {
    Close();
}

std::int32_t KeyFile::Open(std::int16_t mode, bool exclusive, bool* busy) {
    Close();
    std::int32_t result = ref_.OpenDF(mode);
    if (result != kOk) return result;
    open_ = true;
    result = busy == nullptr ? ref_.Lock(exclusive) : ref_.TryLock(exclusive, *busy);
    if (result != kOk) Close();
    return result;
}

std::int32_t KeyFile::OpenForUpdate() {
    return Open(TypFileRef::kOpenReadWrite, true);
}

std::int32_t KeyFile::TryOpenForUpdate(bool& busy) {
    return Open(TypFileRef::kOpenReadWrite, true, &busy);
}

std::int32_t OpenBothForUpdate(KeyFile& first, KeyFile& second, KeyFile*& atFault) {
    KeyFile* waited = &first;
    KeyFile* tried = &second;
    while (true) {
        atFault = waited;
        std::int32_t result = waited->OpenForUpdate();
        if (result != kOk) return result;
        bool busy = false;
        atFault = tried;
        result = tried->TryOpenForUpdate(busy);
        if (result == kOk) return kOk;
        waited->Close();
        if (!busy) return result;
        // The other lock is held: wait for that one now, holding none.
        std::swap(waited, tried);
    }
}

std::int32_t KeyFile::OpenForReading() {
    return Open(TypFileRef::kOpenReadOnly, false);
}

void KeyFile::Close() {
    if (open_) ref_.CloseDF();
    open_ = false;
}

std::int32_t KeyFile::ReadChunk(std::uint64_t position, std::span<std::uint8_t> chunk) {
    if (!open_) return kFailed;
    return ref_.ReadAt(position, chunk) == kOk ? kOk : kFailed;
}

std::int32_t KeyFile::ReadHeader(TypKeyHeader& header) {
    std::array<std::uint8_t, TypKeyHeader::kSize> bytes{};
    if (ReadChunk(0, bytes) != kOk) return kFailed;
    header = TypKeyHeader::FromBytes(bytes);
    return kOk;
}

std::int32_t KeyFile::WriteHeader(const TypKeyHeader& header) {
    if (!open_) return kFailed;
    std::array<std::uint8_t, TypKeyHeader::kSize> bytes{};
    header.ToBytes(bytes);
    FileRefStamp before;
    TypKeyHeader was;
    const bool known = ref_.Stamp(before) == kOk && ReadHeader(was) == kOk;
    // The header lies in the file's first sector: the write reaches the disk whole or not at all.
    if (ref_.WriteAt(0, bytes) != kOk || ref_.Sync() != kOk) return kFailed;
    // Only the header changed: the check of the key bytes still holds.
    FileRefStamp after;
    if (known && ref_.Stamp(after) == kOk) KeyIntegrity::HeaderRewritten(before, was, after, header);
    return kOk;
}

std::int32_t KeyFile::Stamp(FileRefStamp& stamp) {
    if (!open_) return kFailed;
    return ref_.Stamp(stamp) == kOk ? kOk : kFailed;
}

std::int32_t KeyFile::Length(std::uint64_t& length) {
    if (!open_) return kFailed;
    return ref_.GetLength(length) == kOk ? kOk : kFailed;
}

std::int32_t KeyFile::XorKeyStream(const TypKeyHeader& header, std::int64_t start,
                                   std::span<const std::uint8_t> source,
                                   std::span<std::uint8_t> destination) {
    if (source.size() != destination.size()) return kFailed;
    KeyStream stream(*this, header, start);
    if (destination.empty()) return stream.Next({});
    return XorStream(stream, source, destination);
}

std::int32_t KeyStream::Next(std::span<std::uint8_t> out) {
    if (const std::int32_t result = Check(out.size()); result != kOk || out.empty()) return result;
    for (std::size_t done = 0; done < out.size();) {
        if (position_ == lenkey_) position_ = 0;
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
            lenkey_ - position_, static_cast<std::int64_t>(out.size() - done)));
        const auto at = TypKeyHeader::kSize + static_cast<std::uint64_t>(position_);
        if (file_.ReadChunk(at, out.subspan(done, take)) != kOk) return kFailed;
        done += take;
        position_ += static_cast<std::int64_t>(take);
    }
    return kOk;
}

std::int32_t KeyStream::Check(std::size_t want) const {
    if (lenkey_ < 0 || position_ < 0 || position_ > lenkey_) return MorvResult::kKeyOffsetOutside;
    if (want > 0 && lenkey_ == 0) return MorvResult::kKeyOffsetOutside;
    return kOk;
}

std::int32_t KeyStream::Peek(std::size_t want, Bytes& scratch, std::span<const std::uint8_t>& key) {
    key = {};
    const std::int32_t result = Check(want);
    if (result != kOk || want == 0) return result;
    if (position_ == lenkey_) position_ = 0;
    const auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(lenkey_ - position_, static_cast<std::int64_t>(want)));
    const std::size_t count = std::min(take, KeyFile::kChunkBytes);
    if (scratch.size() < count) scratch.resize(count);
    const auto out = std::span(scratch).first(count);
    if (file_.ReadChunk(TypKeyHeader::kSize + static_cast<std::uint64_t>(position_), out) != kOk) {
        return kFailed;
    }
    key = out;
    return kOk;
}

void KeyStream::Skip(std::size_t count) {
    // Peek never shows bytes past the key's last one: the stream stops at lenkey, as Next leaves
    // it, and goes on from key byte 0 on the next call.
    if (lenkey_ <= 0 || position_ < 0 || position_ > lenkey_) return;
    position_ += static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(lenkey_ - position_)));
}

std::int32_t XorStream(KeyStream& stream, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out) {
    if (in.size() != out.size()) return kFailed;
    Bytes scratch;
    for (std::size_t done = 0; done < out.size();) {
        std::span<const std::uint8_t> key;
        const std::int32_t result = stream.Peek(out.size() - done, scratch, key);
        if (result != kOk) return result;
        XorBlocks(in.subspan(done, key.size()), out.subspan(done, key.size()), key);
        stream.Skip(key.size());
        done += key.size();
    }
    return kOk;
}

void KeyStream::Advance(std::uint64_t count) {
    if (lenkey_ <= 0 || position_ < 0 || position_ > lenkey_) return;
    const auto lenkey = static_cast<std::uint64_t>(lenkey_);
    position_ = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(position_) % lenkey + count % lenkey) % lenkey);
}

namespace {

// Blocks of at least two parts of this size are shared among threads.
constexpr std::size_t kPartBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxParts = 4;

std::int32_t XorTwoStreamsInOrder(KeyStream& first, KeyStream& second,
                                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                  bool aroundCache) {
    Bytes firstScratch;
    Bytes secondScratch;
    for (std::size_t done = 0; done < out.size();) {
        std::span<const std::uint8_t> k1;
        std::span<const std::uint8_t> k2;
        std::int32_t result = first.Peek(out.size() - done, firstScratch, k1);
        if (result == kOk) result = second.Peek(k1.size(), secondScratch, k2);
        if (result != kOk) return result;
        const std::size_t take = k2.size();
        XorBlocks(in.subspan(done, take), out.subspan(done, take), k1.first(take), k2, aroundCache);
        first.Skip(take);
        second.Skip(take);
        done += take;
    }
    return kOk;
}

}  // namespace

std::int32_t XorTwoStreams(KeyStream& first, KeyStream& second, std::span<const std::uint8_t> in,
                           std::span<std::uint8_t> out, bool aroundCache) {
    if (in.size() != out.size()) return kFailed;
    const std::size_t parts = std::min(kMaxParts, out.size() / kPartBytes);
    if (parts < 2) return XorTwoStreamsInOrder(first, second, in, out, aroundCache);
    const std::size_t step = out.size() / parts;
    std::array<std::int32_t, kMaxParts> results{};
    // A part reports its failure as a code: an exception escaping a thread, or leaving this
    // function while helpers run, would end the whole program.
    auto runPart = [&](std::size_t part) noexcept {
        const std::size_t begin = part * step;
        const std::size_t count = part + 1 == parts ? out.size() - begin : step;
        KeyStream firstPart = first;
        KeyStream secondPart = second;
        firstPart.Advance(begin);
        secondPart.Advance(begin);
        try {
            results[part] = XorTwoStreamsInOrder(firstPart, secondPart, in.subspan(begin, count),
                                                 out.subspan(begin, count), aroundCache);
        } catch (const std::bad_alloc&) {
            results[part] = MorvResult::kNoMemory;
        } catch (...) {
            results[part] = kFailed;
        }
    };
    {
        // Joined when the scope ends, whatever happens in it.
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                helpers.emplace_back(runPart, part);
            } catch (...) {
                runPart(part);  // no thread (or no memory for one) to be had: done here
            }
        }
        runPart(0);
    }
    for (std::size_t part = 0; part < parts; ++part) {
        if (results[part] != kOk) return results[part];
    }
    first.Advance(out.size());
    second.Advance(out.size());
    return kOk;
}
