// The two cipher layers of binary encryption (the master key's inside the user key's), made and
// read a piece at a time so that files of any size go through a fixed amount of memory. The
// encrypted form is the outer header (224 bytes), the inner header under the outer key stream
// (224 bytes), then the data under both key streams: plain byte p meets inner key byte
// (inner offset + p) and outer key byte (outer offset + 224 + p), each modulo its key's length.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ByteStream.h"
#include "KeyFile.h"

class TypFileRef;
class TypUtils;

// Encrypts in order, from key bytes already reserved for both layers (TypCrypto::
// ReserveKeyBytes: the inner layer's for the data's size, the outer's for 224 more).
class TwoLayerEncryptor {
public:
    static constexpr std::size_t kHeaderBytes = 2 * TypKeyHeader::kSize;

    TwoLayerEncryptor(TypFileRef& innerKey, const TypKeyHeader& inner, TypFileRef& outerKey,
                      const TypKeyHeader& outer);
    TwoLayerEncryptor(const TwoLayerEncryptor&) = delete;
    TwoLayerEncryptor& operator=(const TwoLayerEncryptor&) = delete;

    // Opens both key files and writes the 448 bytes in front of the data. Called first.
    std::int32_t Begin(std::span<std::uint8_t, kHeaderBytes> header);
    // The next data bytes: out = in under both key streams (the same bytes, or apart).
    std::int32_t Next(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    TypKeyHeader inner_;
    TypKeyHeader outer_;
    KeyFile innerFile_;
    KeyFile outerFile_;
    KeyStream innerStream_;
    KeyStream outerStream_;
    Bytes innerChunk_;
    Bytes outerChunk_;
};

// Decrypts any range of the data of an encrypted file, reading only what the range needs.
class TwoLayerReader {
public:
    explicit TwoLayerReader(TypUtils& utils) : utils_(utils) {}
    TwoLayerReader(const TwoLayerReader&) = delete;
    TwoLayerReader& operator=(const TwoLayerReader&) = delete;
    ~TwoLayerReader();

    // source: an open reference to the encrypted bytes, length of them. Reads both headers and
    // opens both keys. 0; -4 too short for a layer header; -6 KeyVersion not 1; -5 a key refused
    // or missing; -8 an offset outside its key; -1 a key or the source cannot be read.
    std::int32_t Open(TypFileRef& source, std::uint64_t length);
    std::uint64_t DataSize() const { return dataSize_; }
    // Data bytes position onwards into out. 0; -23 the source cannot be read; -8 a key without
    // bytes; -1 a key that cannot be read.
    std::int32_t Read(std::uint64_t position, std::span<std::uint8_t> out);

private:
    struct Layer {
        std::unique_ptr<TypFileRef> ref;
        std::unique_ptr<KeyFile> file;
        TypKeyHeader key;
        std::int64_t start = 0;
    };
    std::int32_t OpenLayer(std::span<const std::uint8_t, TypKeyHeader::kSize> header, Layer& layer);
    // XORs out with the outer key stream from outer data byte outerAt and, withInner, with the
    // inner key stream from inner data byte innerAt, in one pass.
    std::int32_t Xor(std::uint64_t innerAt, std::uint64_t outerAt, std::span<std::uint8_t> out,
                     bool withInner);

    TypUtils& utils_;
    TypFileRef* source_ = nullptr;
    std::uint64_t dataSize_ = 0;
    Layer inner_;
    Layer outer_;
    Bytes innerChunk_;
    Bytes outerChunk_;
};
