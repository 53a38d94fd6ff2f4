// The two cipher layers of every encryption (the master key's inside the user key's), made and
// read a piece at a time so that files of any size go through a fixed amount of memory; a whole
// block in memory is one piece. The encrypted form is the outer header (224 bytes), the inner
// header under the outer key stream (224 bytes), then the data under both key streams: plain
// byte p meets inner key byte (inner offset + p) and outer key byte (outer offset + 224 + p),
// each modulo its key's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "ByteStream.h"
#include "KeyFile.h"

class TypFileRef;
class TypUtils;

// The one writer of the format. Encrypts in order, from key bytes already reserved for both
// layers (TypCrypto::ReserveTwoLayers: the inner layer's for the data's size, the outer's for
// 224 more), read through the key files the reservation holds open (the same file for both
// when both keys name one).
class TwoLayerEncryptor {
public:
    static constexpr std::size_t kHeaderBytes = 2 * TypKeyHeader::kSize;

    TwoLayerEncryptor(KeyFile& innerFile, const TypKeyHeader& inner, KeyFile& outerFile,
                      const TypKeyHeader& outer);
    TwoLayerEncryptor(const TwoLayerEncryptor&) = delete;
    TwoLayerEncryptor& operator=(const TwoLayerEncryptor&) = delete;

    // Writes the 448 bytes in front of the data. Called first.
    std::int32_t Begin(std::span<std::uint8_t, kHeaderBytes> header);
    // The next data bytes: out = in under both key streams (the same bytes, or apart).
    std::int32_t Next(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    TypKeyHeader inner_;
    TypKeyHeader outer_;
    KeyStream innerStream_;
    KeyStream outerStream_;
};

// Both layers of data in one block (448 + data.size() bytes); data may be the block's own bytes
// after the headers. Codes as TwoLayerEncryptor.
std::int32_t EncryptTwoLayers(std::span<const std::uint8_t> data, std::span<std::uint8_t> block,
                              KeyFile& innerFile, const TypKeyHeader& inner, KeyFile& outerFile,
                              const TypKeyHeader& outer);

// The one reader of the format: decrypts any range of the data of encrypted bytes, in a file
// (read only where a range needs it) or in memory.
class TwoLayerReader {
public:
    explicit TwoLayerReader(TypUtils& utils) : utils_(utils) {}
    TwoLayerReader(const TwoLayerReader&) = delete;
    TwoLayerReader& operator=(const TwoLayerReader&) = delete;
    ~TwoLayerReader();

    // Reads both headers and opens both keys; outerSound is called once the outer layer is
    // found sound, before the inner one is looked at. 0; -4 too short for a layer header; -6
    // KeyVersion not 1; -5 a key refused or missing; -3001 a key file that is not the key the
    // layer names; -3000 a key whose bytes no longer match its CRC-32; -8 an offset outside its
    // key, or a key without bytes for data; -1 a key that cannot be read; -23 the file cannot be
    // read.
    // source: an open reference to the encrypted bytes, length of them.
    std::int32_t Open(TypFileRef& source, std::uint64_t length,
                      const std::function<void()>& outerSound = {});
    // The encrypted bytes in memory (they must outlive the reader).
    std::int32_t Open(std::span<const std::uint8_t> encrypted,
                      const std::function<void()>& outerSound = {});
    std::uint64_t DataSize() const { return dataSize_; }
    // Data bytes position onwards into out. 0; -23 the file cannot be read; -8 a key without
    // bytes; -1 a key that cannot be read, or a range outside the data.
    std::int32_t Read(std::uint64_t position, std::span<std::uint8_t> out);

private:
    struct Layer {
        std::unique_ptr<TypFileRef> ref;
        std::unique_ptr<KeyFile> file;
        TypKeyHeader key;
        std::int64_t start = 0;
    };
    std::int32_t OpenLayers(std::uint64_t length, const std::function<void()>& outerSound);
    std::int32_t OpenLayer(std::span<const std::uint8_t, TypKeyHeader::kSize> header, Layer& layer);
    // Encrypted bytes at..at + out.size() into out.
    std::int32_t ReadSource(std::uint64_t at, std::span<std::uint8_t> out);
    // out = in XOR the outer key stream from outer data byte outerAt and, withInner, XOR the
    // inner key stream from inner data byte innerAt, in one pass (in is out or apart from it).
    std::int32_t Xor(std::uint64_t innerAt, std::uint64_t outerAt, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out, bool withInner);

    TypUtils& utils_;
    TypFileRef* file_ = nullptr;
    std::span<const std::uint8_t> memory_;
    std::uint64_t dataSize_ = 0;
    Layer inner_;
    Layer outer_;
};
