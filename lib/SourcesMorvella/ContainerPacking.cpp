#include "ContainerPacking.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <new>

#include "BinaryCrypto.h"
#include "ContainerRules.h"
#include "LayerStream.h"
#include "ResultCodes.h"
#include "SafeName.h"
#include "TypFileRef.h"
#include "TypUtils.h"

namespace {

constexpr std::int32_t kFormatCompressed = 2;
// Packing and unpacking go through memory one chunk at a time, whatever the files' sizes.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

std::string textOf(const char* text) {
    return text == nullptr ? std::string() : text;
}

class Trace {
public:
    explicit Trace(std::int16_t verbose) : on_(verbose == 1) {}
    template <typename... Args>
    void operator()(const char* format, Args... args) const {
        if (on_) std::printf(format, args...);
    }
    void line(const char* text) const {
        if (on_) std::printf("%s\n", text);
    }
    void text(const char* text) const {
        if (on_) std::printf("%s", text);
    }

private:
    bool on_;
};

// Opens a file read-only for packing or unpacking, its size checked before anything is read.
std::int32_t openForReading(TypUtils& utils, const std::string& path, TypFileRefUnix& file,
                            std::uint64_t& length) {
    // A folder has no length to read, and a pipe or device could block the program.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return MorvResult::kContainerReadFailed;
    }
    file.InitCreate(&utils);
    file.ffilename = path;
    if (file.OpenDF(TypFileRef::kOpenReadOnly) != MorvResult::kOk) {
        return MorvResult::kFileNotFound;
    }
    length = 0;
    if (file.GetLength(length) != MorvResult::kOk || file.SetFilePos(0) != MorvResult::kOk) {
        return MorvResult::kContainerReadFailed;
    }
    return length > kMaxContainerFileBytes ? MorvResult::kContainerTooLarge : MorvResult::kOk;
}

std::int32_t writeWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
    AtomicFileWriter writer;
    if (writer.Begin(path) != MorvResult::kOk) return MorvResult::kContainerCannotCreate;
    if (writer.Write(bytes) != MorvResult::kOk || writer.Commit() != MorvResult::kOk) {
        return MorvResult::kContainerWriteFailed;
    }
    return MorvResult::kOk;
}

// Paths separated by "|"; a "|" at the very end belongs to the last path.
std::vector<std::string> splitSources(const std::string& list) {
    std::vector<std::string> paths;
    if (list.empty()) return paths;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = list.find('|', start);
        if (bar == std::string::npos || bar + 1 == list.size()) {
            paths.push_back(list.substr(start));
            return paths;
        }
        paths.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
}

TypInfo packedInfo(std::uint64_t length) {
    TypInfo info;
    info.fileType = TypPieceJointe::kUnknownType;
    info.fileCreator = TypPieceJointe::kUnknownType;
    info.dataLength = static_cast<std::int32_t>(length);
    return info;
}

// A file to pack: checked, measured, read only when its bytes are encrypted.
struct PackedFile {
    std::string path;
    std::string name;
    std::uint64_t length = 0;
};

std::int32_t checkSource(TypUtils& utils, const std::string& path, PackedFile& out,
                         const Trace& trace) {
    trace("source filename = %s\n", path.c_str());
    if (path.size() > ContainerRules::kMaxSourcePathBytes) return MorvResult::kFailed;
    // The receiver refuses the whole container for one name it cannot use.
    out.name = MORGetFichierNameFromFullPath(path);
    if (!ContainerRules::storedNameAccepted(out.name)) return MorvResult::kContainerBadName;
    TypFileRefUnix file;
    const std::int32_t result = openForReading(utils, path, file, out.length);
    if (result != MorvResult::kOk) return result;
    out.path = path;
    trace("length = %i\n", static_cast<int>(out.length));
    return MorvResult::kOk;
}

std::int32_t checkSources(TypUtils& utils, const std::string& list, std::vector<PackedFile>& files,
                          const Trace& trace) {
    const auto paths = splitSources(list);
    if (paths.empty()) return MorvResult::kContainerNoSource;
    for (const std::string& path : paths) {
        if (files.size() >= static_cast<std::size_t>(TypPieceJointe::kMaxFiles)) {
            return MorvResult::kFailed;
        }
        files.emplace_back();
        const std::int32_t result = checkSource(utils, path, files.back(), trace);
        if (result != MorvResult::kOk) return result;
    }
    return MorvResult::kOk;
}

// Plain container bytes in, encrypted bytes out to the file, one chunk at a time.
class EncryptedSink {
public:
    EncryptedSink(TwoLayerEncryptor& layers, AtomicFileWriter& out)
        : layers_(layers), out_(out), buffer_(kStreamChunk) {}

    // Free room at the end of the chunk (the chunk is sent first when full).
    std::int32_t Room(std::span<std::uint8_t>& room) {
        if (filled_ == buffer_.size()) {
            const std::int32_t result = Flush();
            if (result != MorvResult::kOk) return result;
        }
        room = std::span(buffer_).subspan(filled_);
        return MorvResult::kOk;
    }
    void Filled(std::size_t count) { filled_ += count; }

    std::int32_t Put(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            std::span<std::uint8_t> room;
            const std::int32_t result = Room(room);
            if (result != MorvResult::kOk) return result;
            const std::size_t take = std::min(room.size(), bytes.size());
            std::copy_n(bytes.begin(), take, room.begin());
            Filled(take);
            bytes = bytes.subspan(take);
        }
        return MorvResult::kOk;
    }

    std::int32_t Flush() {
        const auto chunk = std::span(buffer_).first(filled_);
        filled_ = 0;
        const std::int32_t result = layers_.Next(chunk, chunk);
        if (result != MorvResult::kOk) return result;
        return out_.Write(chunk) == MorvResult::kOk ? MorvResult::kOk
                                                    : MorvResult::kContainerWriteFailed;
    }

private:
    TwoLayerEncryptor& layers_;
    AtomicFileWriter& out_;
    Bytes buffer_;
    std::size_t filled_ = 0;
};

template <typename Fields>
std::int32_t putFields(EncryptedSink& sink, Fields&& fields) {
    ByteWriter measure;
    fields(measure);
    Bytes bytes(measure.Position());
    ByteWriter writer(bytes);
    fields(writer);
    return sink.Put(bytes);
}

std::int32_t putFileBytes(EncryptedSink& sink, TypUtils& utils, const PackedFile& packed) {
    TypFileRefUnix file;
    std::uint64_t length = 0;
    std::int32_t result = openForReading(utils, packed.path, file, length);
    if (result != MorvResult::kOk) return result;
    // A file that shrank since it was measured cannot give the bytes its record announces.
    if (length < packed.length) return MorvResult::kContainerReadFailed;
    for (std::uint64_t done = 0; done < packed.length;) {
        std::span<std::uint8_t> room;
        result = sink.Room(room);
        if (result != MorvResult::kOk) return result;
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), packed.length - done));
        if (file.Read(room.data(), take) != MorvResult::kOk) {
            return MorvResult::kContainerReadFailed;
        }
        sink.Filled(take);
        done += take;
    }
    return MorvResult::kOk;
}

// The serialised container, encrypted as it is made, into the writer's file.
std::int32_t writeContainer(const TypPieceJointe& container, const std::vector<PackedFile>& files,
                            TypUtils& utils, TwoLayerEncryptor& layers, AtomicFileWriter& out) {
    std::array<std::uint8_t, TwoLayerEncryptor::kHeaderBytes> header{};
    std::int32_t result = layers.Begin(header);
    if (result != MorvResult::kOk) return result;
    if (out.Write(header) != MorvResult::kOk) return MorvResult::kContainerWriteFailed;
    EncryptedSink sink(layers, out);
    const auto count = static_cast<std::int32_t>(files.size());
    result = putFields(sink, [&](ByteWriter& w) { container.WriteHead(w, count); });
    for (const PackedFile& file : files) {
        if (result != MorvResult::kOk) return result;
        result = putFields(sink, [&](ByteWriter& w) {
            TypPieceJointe::WriteEntryHead(packedInfo(file.length), file.name, w);
        });
        if (result == MorvResult::kOk) result = putFileBytes(sink, utils, file);
    }
    if (result == MorvResult::kOk) {
        result = putFields(sink, [](ByteWriter& w) { TypPieceJointe::WriteTail(w); });
    }
    return result == MorvResult::kOk ? sink.Flush() : result;
}

std::uint64_t plainSize(const TypPieceJointe& container, const std::vector<PackedFile>& files) {
    ByteWriter measure;
    container.WriteHead(measure, static_cast<std::int32_t>(files.size()));
    std::uint64_t data = 0;
    for (const PackedFile& file : files) {
        TypPieceJointe::WriteEntryHead(packedInfo(file.length), file.name, measure);
        data += file.length;
    }
    TypPieceJointe::WriteTail(measure);
    return measure.Position() + data;
}

// Streams the container into the destination, which appears only when it is whole.
std::int32_t packInto(const TypPieceJointe& container, const std::vector<PackedFile>& files,
                      TypUtils& utils, const std::string& user, const std::string& keyFolder,
                      const std::string& target, std::uint64_t& written, bool verbose) {
    const std::uint64_t plain = plainSize(container, files);
    written = plain + TwoLayerEncryptor::kHeaderBytes;
    if (written > kMaxContainerFileBytes) return MorvResult::kContainerTooLarge;
    BinaryCrypto::LayerKeys keys;
    std::int32_t result = BinaryCrypto::ReserveLayers(plain, user, keyFolder, verbose, keys);
    if (result != MorvResult::kOk) return result;
    AtomicFileWriter out;
    if (out.Begin(target) != MorvResult::kOk) return MorvResult::kContainerCannotCreate;
    TwoLayerEncryptor layers(keys.MasterFile(), keys.Inner(), keys.UserFile(), keys.Outer());
    result = writeContainer(container, files, utils, layers, out);
    if (result != MorvResult::kOk) return result;
    if (out.Commit() != MorvResult::kOk) return MorvResult::kContainerWriteFailed;
    keys.Commit();
    return MorvResult::kOk;
}

// Each stored name cut to 60 bytes, reduced to a file name and made distinct: a name already
// given takes "-2", "-3"... before the extension, cut to fit 60 bytes. Names are told apart by
// their case keys: on a share that ignores case, "Report.pdf" and "report.pdf" are one file, and
// the second would replace the first. Empty when one is refused.
std::vector<std::string> planNames(const std::vector<std::string>& stored) {
    std::vector<std::string> names;
    SafeName::DistinctNames given(kMaxExtractedNameBytes);
    for (const auto& name : stored) {
        const auto safe = SafeName::check(std::string_view(name).substr(0, kMaxExtractedNameBytes),
                                          SafeName::Origin::FileName);
        if (!safe) return {};
        names.push_back(given.give(*safe));
    }
    return names;
}

// Names planned, traced and written one file after the other by writeOne(index, target).
template <typename WriteOne>
std::int32_t extractAll(const std::vector<std::string>& stored,
                        const std::string& destinationFolder, const Trace& trace,
                        WriteOne&& writeOne) {
    const auto count = static_cast<std::int32_t>(stored.size());
    trace("nb file(s) ds .mvz : %d\n", static_cast<int>(count));
    if (count <= 0) return MorvResult::kContainerEmpty;
    const auto names = planNames(stored);
    if (names.empty()) return MorvResult::kContainerBadName;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto& name = stored[static_cast<std::size_t>(i)];
        trace("filename[%d] len: %d\n", static_cast<int>(i), static_cast<int>(name.size()));
        if (name.size() > kMaxExtractedNameBytes) {
            trace("filename[%d] len limit : %d\n", static_cast<int>(i),
                  static_cast<int>(kMaxExtractedNameBytes));
        }
        const std::string& planned = names[static_cast<std::size_t>(i)];
        trace("filename[%d] : %s\n", static_cast<int>(i), planned.c_str());
        const std::string target = destinationFolder + planned;
        trace("filename[%d] : %s\n", static_cast<int>(i), target.c_str());
        const std::int32_t result = writeOne(static_cast<std::size_t>(i), target);
        if (result != MorvResult::kOk) return result;
        trace.line("write ok");
    }
    return MorvResult::kOk;
}

// One file of the container, decrypted from the ".mvz" file a chunk at a time.
std::int32_t extractStreamed(TwoLayerReader& reader, const ContainerLayout::Item& item,
                             const std::string& target, Bytes& chunk) {
    AtomicFileWriter out;
    if (out.Begin(target) != MorvResult::kOk) return MorvResult::kContainerCannotCreate;
    const auto length = static_cast<std::uint64_t>(item.info.dataLength);
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = std::span(chunk).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done)));
        const std::int32_t result = reader.Read(item.dataAt + done, piece);
        if (result != MorvResult::kOk) return result;
        if (out.Write(piece) != MorvResult::kOk) return MorvResult::kContainerWriteFailed;
        done += piece.size();
    }
    return out.Commit() == MorvResult::kOk ? MorvResult::kOk : MorvResult::kContainerWriteFailed;
}

}  // namespace

std::int32_t MORCrypterPieceJointe2(const char* sources, const char* destination,
                                    const char* userName, const char* keyFolder,
                                    const char* recipients, std::int32_t format,
                                    std::int16_t verbose) {
    const Trace trace(verbose);
    const std::string user = textOf(userName);
    TypUtilsUnix utils;
    utils.InitCreate();
    TypPieceJointe container;
    container.InitCreate2(&utils, format);
    if (container.SetDestinataire(textOf(recipients)) != MorvResult::kOk ||
        container.SetExpediteur(user) != MorvResult::kOk) {
        return MorvResult::kFailed;
    }
    trace("userKey = %s\n", user.c_str());
    std::vector<PackedFile> files;
    std::int32_t result = checkSources(utils, textOf(sources), files, trace);
    if (result != MorvResult::kOk) return result;
    const std::string target = textOf(destination);
    std::uint64_t written = 0;
    result =
        packInto(container, files, utils, user, textOf(keyFolder), target, written, verbose != 0);
    if (result != MorvResult::kOk) return result;
    trace.text("End of encoding process\n");
    trace("Cryptage OK, fichier resultat : %s, length=%d\n", target.c_str(),
          static_cast<int>(written));
    trace.line(format == kFormatCompressed ? "Compression LZO" : "Sans Compression ");
    return MorvResult::kOk;
}

std::int32_t MORCrypterPieceJointe(const char* sources, const char* destination,
                                   const char* userName, const char* keyFolder, std::int32_t format,
                                   std::int16_t verbose) {
    return MORCrypterPieceJointe2(sources, destination, userName, keyFolder, "", format, verbose);
}

// The ".mvz" file is decrypted where the container needs it: first only its fields, so that
// nothing is written unless the whole container is well formed and every name accepted, then
// each file's bytes, streamed into place.
std::int32_t MORDecrypterPJ(const char* source, const char* destinationFolder,
                            const char* keyFolder, std::int16_t verbose) {
    const Trace trace(verbose);
    trace.line("MORDecrypterPJ");
    const std::string path = textOf(source);
    trace("Source file : %s\n", path.c_str());
    TypUtilsUnix utils;
    utils.InitCreate();
    utils.SetKeyFolderPath(textOf(keyFolder));
    TypFileRefUnix file;
    std::uint64_t length = 0;
    std::int32_t result = openForReading(utils, path, file, length);
    if (result == MorvResult::kFileNotFound) trace.text("Err opendf");
    if (result != MorvResult::kOk) return result;
    trace("Source file len : %d\n", static_cast<int>(length));
    trace("Lecture OK %d\n", static_cast<int>(length));
    trace.text("MORVELLA DECRYPTAGE - v1.01 - DORLAN\n");
    TwoLayerReader reader(utils);
    result = reader.Open(file, length);
    if (result != MorvResult::kOk) {
        trace("Err decrypterbinaireMem2 : %d\n", static_cast<int>(result));
        return result;
    }
    trace.line("Decryptage OK");
    ContainerLayout layout;
    result = TypPieceJointe::ReadLayout(
        [&](std::uint64_t at, std::span<std::uint8_t> out) { return reader.Read(at, out); },
        reader.DataSize(), layout);
    if (result != MorvResult::kOk) return result;
    trace.line("LoadStruct OK");
    std::vector<std::string> stored;
    for (const auto& item : layout.items) stored.push_back(item.name);
    Bytes chunk(kStreamChunk);
    result = extractAll(stored, textOf(destinationFolder), trace,
                        [&](std::size_t i, const std::string& target) {
                            return extractStreamed(reader, layout.items[i], target, chunk);
                        });
    if (result == MorvResult::kOk) trace.line("MORExtractFiles OK");
    return result;
}

std::vector<std::string> MORPlanExtractedNames(const TypPieceJointe& container) {
    std::vector<std::string> stored;
    for (const auto& entry : container.Entries()) stored.push_back(entry.name);
    return planNames(stored);
}

std::int32_t MORExtractFiles(const TypPieceJointe& container, const std::string& destinationFolder,
                             TypUtils&, std::int16_t verbose) {
    std::vector<std::string> stored;
    for (const auto& entry : container.Entries()) stored.push_back(entry.name);
    return extractAll(stored, destinationFolder, Trace(verbose),
                      [&](std::size_t i, const std::string& target) {
                          return writeWhole(target, container.Entries()[i].data);
                      });
}

std::string MORGetFichierNameFromFullPath(std::string_view path) {
    return std::string(ContainerRules::storedName(path));
}

std::string MORGetExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}
