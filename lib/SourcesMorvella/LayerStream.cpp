#include "LayerStream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "KeyIntegrity.h"
#include "ResultCodes.h"
#include "TypFileRef.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

constexpr std::size_t kLayerHeader = TypKeyHeader::kSize;
// A result this large does not stay in the cache until it is read again.
constexpr std::size_t kLargeResult = std::size_t{8} << 20;

}  // namespace

// ---- Encryption ----------------------------------------------------------------------------

TwoLayerEncryptor::TwoLayerEncryptor(KeyFile& innerFile, const TypKeyHeader& inner,
                                     KeyFile& outerFile, const TypKeyHeader& outer)
    : inner_(inner),
      outer_(outer),
      innerStream_(innerFile, inner_, inner_.offset),
      outerStream_(outerFile, outer_, outer_.offset) {}

std::int32_t TwoLayerEncryptor::Begin(std::span<std::uint8_t, kHeaderBytes> header) {
    // The inner layer's header is the first data of the outer layer.
    std::array<std::uint8_t, kLayerHeader> innerHeader{};
    inner_.ToBytes(innerHeader);
    const std::int32_t result = XorStream(outerStream_, innerHeader, header.last<kLayerHeader>());
    if (result != kOk) return result;
    outer_.ToBytes(header.first<kLayerHeader>());
    return kOk;
}

std::int32_t TwoLayerEncryptor::Next(std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out) {
    if (in.size() != out.size()) return kFailed;
    return XorTwoStreams(innerStream_, outerStream_, in, out, out.size() >= kLargeResult);
}

std::int32_t EncryptTwoLayers(std::span<const std::uint8_t> data, std::span<std::uint8_t> block,
                              KeyFile& innerFile, const TypKeyHeader& inner, KeyFile& outerFile,
                              const TypKeyHeader& outer) {
    if (block.size() != TwoLayerEncryptor::kHeaderBytes + data.size()) return kFailed;
    TwoLayerEncryptor layers(innerFile, inner, outerFile, outer);
    const std::int32_t result = layers.Begin(block.first<TwoLayerEncryptor::kHeaderBytes>());
    if (result != kOk) return result;
    return layers.Next(data, block.subspan(TwoLayerEncryptor::kHeaderBytes));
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
    if (result == kOk) result = KeyIntegrity::CheckLayerKey(*layer.file, layer.key, named);
    if (result != kOk) return result;
    if (layer.key.lenkey < 0 || named.offset < 0 || named.offset > layer.key.lenkey) {
        return MorvResult::kKeyOffsetOutside;
    }
    layer.start = named.offset;
    return kOk;
}

std::int32_t TwoLayerReader::Open(TypFileRef& source, std::uint64_t length,
                                  const std::function<void()>& outerSound) {
    file_ = &source;
    memory_ = {};
    return OpenLayers(length, outerSound);
}

std::int32_t TwoLayerReader::Open(std::span<const std::uint8_t> encrypted,
                                  const std::function<void()>& outerSound) {
    file_ = nullptr;
    memory_ = encrypted;
    return OpenLayers(encrypted.size(), outerSound);
}

std::int32_t TwoLayerReader::OpenLayers(std::uint64_t length,
                                        const std::function<void()>& outerSound) {
    if (length < kLayerHeader) return MorvResult::kLayerTooShort;
    std::array<std::uint8_t, kLayerHeader> header{};
    std::int32_t result = ReadSource(0, header);
    if (result == kOk) result = OpenLayer(header, outer_);
    if (result != kOk) return result;
    // An outer layer without key bytes can hold no data at all.
    if (length > kLayerHeader && outer_.key.lenkey == 0) return MorvResult::kKeyOffsetOutside;
    if (outerSound) outerSound();
    if (length < 2 * kLayerHeader) return MorvResult::kLayerTooShort;
    result = ReadSource(kLayerHeader, header);
    if (result == kOk) result = Xor(0, 0, header, header, false);
    if (result == kOk) result = OpenLayer(header, inner_);
    if (result != kOk) return result;
    dataSize_ = length - 2 * kLayerHeader;
    if (dataSize_ > 0 && inner_.key.lenkey == 0) return MorvResult::kKeyOffsetOutside;
    return kOk;
}

std::int32_t TwoLayerReader::ReadSource(std::uint64_t at, std::span<std::uint8_t> out) {
    if (file_ != nullptr) {
        return file_->ReadAt(at, out) == kOk ? kOk : MorvResult::kContainerReadFailed;
    }
    if (at > memory_.size() || out.size() > memory_.size() - at) return kFailed;
    std::memcpy(out.data(), memory_.data() + at, out.size());
    return kOk;
}

std::int32_t TwoLayerReader::Xor(std::uint64_t innerAt, std::uint64_t outerAt,
                                 std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                 bool withInner) {
    if (out.empty()) return kOk;
    auto streamAt = [](const Layer& layer, std::uint64_t at) {
        const auto lenkey = static_cast<std::uint64_t>(layer.key.lenkey);
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(layer.start) + at) % lenkey);
    };
    KeyStream outer(*outer_.file, outer_.key, streamAt(outer_, outerAt));
    if (!withInner) return XorStream(outer, in, out);
    KeyStream inner(*inner_.file, inner_.key, streamAt(inner_, innerAt));
    return XorTwoStreams(inner, outer, in, out, out.size() >= kLargeResult);
}

std::int32_t TwoLayerReader::Read(std::uint64_t position, std::span<std::uint8_t> out) {
    if (position > dataSize_ || out.size() > dataSize_ - position) return kFailed;
    const std::uint64_t at = 2 * kLayerHeader + position;
    // Bytes in memory are read where they lie, in the same pass that decrypts them.
    if (file_ == nullptr) {
        if (at > memory_.size() || out.size() > memory_.size() - at) return kFailed;
        return Xor(position, kLayerHeader + position, memory_.subspan(at, out.size()), out, true);
    }
    const std::int32_t result = ReadSource(at, out);
    if (result != kOk) return result;
    return Xor(position, kLayerHeader + position, out, out, true);
}
