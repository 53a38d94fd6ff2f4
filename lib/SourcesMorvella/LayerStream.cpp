#include "LayerStream.h"

#include <algorithm>
#include <array>

#include "ResultCodes.h"
#include "TypFileRef.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

constexpr std::size_t kLayerHeader = TypKeyHeader::kSize;
// A result this large does not stay in the cache until it is read again.
constexpr std::size_t kLargeResult = std::size_t{8} << 20;

// A key buffer of at most one chunk, grown on first use.
std::span<std::uint8_t> ChunkOf(Bytes& buffer, std::size_t wanted) {
    if (buffer.size() < std::min(wanted, KeyFile::kChunkBytes)) {
        buffer.resize(std::min(wanted, KeyFile::kChunkBytes));
    }
    return std::span(buffer).first(std::min(wanted, buffer.size()));
}

}  // namespace

// ---- Encryption ----------------------------------------------------------------------------

TwoLayerEncryptor::TwoLayerEncryptor(TypFileRef& innerKey, const TypKeyHeader& inner,
                                     TypFileRef& outerKey, const TypKeyHeader& outer)
    : inner_(inner),
      outer_(outer),
      innerFile_(innerKey),
      outerFile_(outerKey),
      innerStream_(innerFile_, inner_, inner_.offset),
      outerStream_(outerFile_, outer_, outer_.offset) {}

std::int32_t TwoLayerEncryptor::Begin(std::span<std::uint8_t, kHeaderBytes> header) {
    std::int32_t result = innerFile_.OpenForReading();
    if (result == kOk) result = outerFile_.OpenForReading();
    if (result != kOk) return result;
    // The inner layer's header is the first data of the outer layer.
    std::array<std::uint8_t, kLayerHeader> innerHeader{};
    std::array<std::uint8_t, kLayerHeader> outerKeyBytes{};
    inner_.ToBytes(innerHeader);
    result = outerStream_.Next(outerKeyBytes);
    if (result != kOk) return result;
    outer_.ToBytes(header.first<kLayerHeader>());
    XorBlocks(innerHeader, header.last<kLayerHeader>(), outerKeyBytes);
    return kOk;
}

std::int32_t TwoLayerEncryptor::Next(std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out) {
    if (in.size() != out.size()) return kFailed;
    for (std::size_t done = 0; done < in.size();) {
        const auto k1 = ChunkOf(innerChunk_, in.size() - done);
        const auto k2 = ChunkOf(outerChunk_, k1.size());
        std::int32_t result = innerStream_.Next(k1);
        if (result == kOk) result = outerStream_.Next(k2);
        if (result != kOk) return result;
        XorBlocks(in.subspan(done, k1.size()), out.subspan(done, k1.size()), k1, k2,
                  out.size() >= kLargeResult);
        done += k1.size();
    }
    return kOk;
}

// ---- Decryption ----------------------------------------------------------------------------

TwoLayerReader::~TwoLayerReader() {
    for (Layer* layer : {&inner_, &outer_}) {
        layer->file.reset();
        if (layer->ref) layer->ref->Kill();
    }
}

std::int32_t TwoLayerReader::OpenLayer(std::span<const std::uint8_t, kLayerHeader> header,
                                       Layer& layer) {
    TypKeyHeader named = TypKeyHeader::FromBytes(header);
    if (named.KeyVersion != 1) return MorvResult::kBadKeyVersion;
    layer.ref = utils_.GetKeyFileRef(named);
    if (!layer.ref || layer.ref->Exists() != kOk) return MorvResult::kLayerKeyMissing;
    layer.file = std::make_unique<KeyFile>(*layer.ref);
    std::int32_t result = layer.file->OpenForReading();
    if (result == kOk) result = layer.file->ReadHeader(layer.key);
    if (result != kOk) return result;
    if (layer.key.lenkey < 0 || named.offset < 0 || named.offset > layer.key.lenkey) {
        return MorvResult::kKeyOffsetOutside;
    }
    layer.start = named.offset;
    return kOk;
}

std::int32_t TwoLayerReader::Open(TypFileRef& source, std::uint64_t length) {
    source_ = &source;
    if (length < kLayerHeader) return MorvResult::kLayerTooShort;
    std::array<std::uint8_t, kLayerHeader> header{};
    if (source.ReadAt(0, header) != kOk) return MorvResult::kContainerReadFailed;
    std::int32_t result = OpenLayer(header, outer_);
    if (result != kOk) return result;
    // An outer layer without key bytes can hold no data at all.
    if (length > kLayerHeader && outer_.key.lenkey == 0) return MorvResult::kKeyOffsetOutside;
    if (length < 2 * kLayerHeader) return MorvResult::kLayerTooShort;
    if (source.ReadAt(kLayerHeader, header) != kOk) return MorvResult::kContainerReadFailed;
    result = Xor(0, 0, header, false);
    if (result != kOk) return result;
    result = OpenLayer(header, inner_);
    if (result != kOk) return result;
    dataSize_ = length - 2 * kLayerHeader;
    if (dataSize_ > 0 && inner_.key.lenkey == 0) return MorvResult::kKeyOffsetOutside;
    return kOk;
}

std::int32_t TwoLayerReader::Xor(std::uint64_t innerAt, std::uint64_t outerAt,
                                 std::span<std::uint8_t> out, bool withInner) {
    if (out.empty()) return kOk;
    auto streamAt = [](const Layer& layer, std::uint64_t at) {
        const auto lenkey = static_cast<std::uint64_t>(layer.key.lenkey);
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(layer.start) + at) % lenkey);
    };
    KeyStream outer(*outer_.file, outer_.key, streamAt(outer_, outerAt));
    std::optional<KeyStream> inner;
    if (withInner) inner.emplace(*inner_.file, inner_.key, streamAt(inner_, innerAt));
    for (std::size_t done = 0; done < out.size();) {
        const auto k2 = ChunkOf(outerChunk_, out.size() - done);
        const auto piece = out.subspan(done, k2.size());
        std::int32_t result = outer.Next(k2);
        if (result != kOk) return result;
        if (inner) {
            const auto k1 = ChunkOf(innerChunk_, k2.size());
            result = inner->Next(k1);
            if (result != kOk) return result;
            XorBlocks(piece, piece, k1, k2);
        } else {
            XorBlocks(piece, piece, k2);
        }
        done += piece.size();
    }
    return kOk;
}

std::int32_t TwoLayerReader::Read(std::uint64_t position, std::span<std::uint8_t> out) {
    if (source_ == nullptr || position > dataSize_ || out.size() > dataSize_ - position) {
        return kFailed;
    }
    if (source_->ReadAt(2 * kLayerHeader + position, out) != kOk) {
        return MorvResult::kContainerReadFailed;
    }
    return Xor(position, kLayerHeader + position, out, true);
}
