// File references: one named file, opened, positioned, read and written through the library's
// result codes. TypFileRef is the abstract reference (placeholder bodies); TypFileRefUnix does
// the work with a POSIX descriptor that it owns (closed by CloseDF or by its destructor).
//
// Life: construct, InitCreate(utils), set ffilename, OpenDF, ..., CloseDF, Kill, destroy.
// Results: 0 success, -1 failure of the file system (or a refused argument), -2 IsOpend on a
// closed reference; -43 is never produced here (callers raise it for missing files).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ByteStream.h"

class TypUtils;

// What the file system says of an open file, to tell whether it may have changed: its identity
// (device, inode), size, and modification and change times in nanoseconds.
struct FileRefStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileRefStamp&) const = default;
};

class TypFileRef {
public:
    // OpenDF modes.
    static constexpr std::int16_t kOpenReadWrite = 0;  // an existing file, read and write
    static constexpr std::int16_t kOpenReadOnly = 1;   // an existing file, read only
    static constexpr std::int16_t kOpenCreate = 2;     // create or empty, read and write

    TypFileRef() = default;
    virtual ~TypFileRef() = default;
    TypFileRef(const TypFileRef&) = delete;
    TypFileRef& operator=(const TypFileRef&) = delete;

    virtual std::int32_t InitCreate(TypUtils* utils);
    virtual std::int32_t Kill() { return 0; }
    // Opening an open reference changes nothing and gives 0; modes other than 0, 1, 2 give -1.
    virtual std::int32_t OpenDF(std::int16_t mode);
    // Moves the position to the end and reports it as the length.
    virtual std::int32_t GetLength(std::uint64_t& length);
    virtual std::int32_t SetFilePos(std::uint64_t position);
    virtual std::int32_t SetEOF(std::uint64_t length);
    // 0 only when exactly count bytes were read / written at the current position.
    virtual std::int32_t Read(void* buffer, std::size_t count);
    virtual std::int32_t Write(const void* buffer, std::size_t count);
    virtual std::int32_t CloseDF();
    // 0 when the file can be opened for reading, else -1; works on a closed reference.
    virtual std::int32_t Exists();
    // 0 when the file is gone (removed or never there), -1 when the removal fails.
    virtual std::int32_t Delete();
    // 0 when open, -2 when closed.
    virtual std::int32_t IsOpend();

    // Additions for the key files: positioned reads that leave the stream position alone,
    // positioned writes, an advisory lock on the open file (exclusive for the read-advance-write
    // of an encryption, shared for readers; held until CloseDF), and a flush of the file's data
    // to disk (fdatasync: everything needed to read it back, not its time stamps).
    virtual std::int32_t ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer);
    virtual std::int32_t WriteAt(std::uint64_t position, std::span<const std::uint8_t> buffer);
    virtual std::int32_t Lock(bool exclusive);
    // The lock only when no other open file holds one in its way: otherwise busy and -1.
    virtual std::int32_t TryLock(bool exclusive, bool& busy);
    virtual std::int32_t Sync();
    // The stamp of the open file; -1 when closed or when it cannot be had (base class: -1).
    virtual std::int32_t Stamp(FileRefStamp& stamp);

    // The path this reference names (empty in the base class).
    virtual const std::string& Path() const;

protected:
    TypUtils* utils_ = nullptr;
};

class TypFileRefUnix : public TypFileRef {
public:
    TypFileRefUnix() = default;
    ~TypFileRefUnix() override;

    // The file's path; written by the creator after InitCreate and before OpenDF.
    std::string ffilename;

    std::int32_t InitCreate(TypUtils* utils) override;
    std::int32_t OpenDF(std::int16_t mode) override;
    std::int32_t GetLength(std::uint64_t& length) override;
    std::int32_t SetFilePos(std::uint64_t position) override;
    std::int32_t Read(void* buffer, std::size_t count) override;
    std::int32_t Write(const void* buffer, std::size_t count) override;
    std::int32_t CloseDF() override;
    std::int32_t Exists() override;
    std::int32_t Delete() override;
    std::int32_t IsOpend() override;
    std::int32_t ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer) override;
    std::int32_t WriteAt(std::uint64_t position, std::span<const std::uint8_t> buffer) override;
    std::int32_t Lock(bool exclusive) override;
    std::int32_t TryLock(bool exclusive, bool& busy) override;
    std::int32_t Sync() override;
    std::int32_t Stamp(FileRefStamp& stamp) override;
    const std::string& Path() const override { return ffilename; }

    // 0 stays 0, -43 stays -43, everything else becomes -1.
    static std::int32_t MacOStoPrivateError(std::int32_t code);

private:
    int fd_ = -1;
    std::int16_t mode_ = -1;
};

// Whole-file helpers of the entry points.

// Reads a whole file, opened read-only. 0; -1 when it is missing, unreadable or larger than
// maxBytes; -7 when memory runs out.
std::int32_t ReadWholeFile(const std::string& path, Bytes& contents,
                           std::uint64_t maxBytes = UINT64_MAX);

// Writes a file so that a reader, or a crash, never sees it half written, and so that a failed
// write leaves an existing file of that name untouched: the bytes go to a temporary file
// ("." + name + ".XXXXXX.tmp") in the same folder, are flushed to disk and renamed over the
// target only by Commit. Destroying an uncommitted writer removes the temporary file.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    std::int32_t Begin(const std::string& target);
    std::int32_t Write(std::span<const std::uint8_t> bytes);
    // folderFlushed: the rename counts only once the folder holding it is flushed too (else the
    // target may already hold the new bytes when -1 is returned).
    std::int32_t Commit(bool folderFlushed = false);

private:
    void Abort();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// Flushes a folder, so that an entry just made in it survives a crash ("" is the current one).
// 0, or -1 when it cannot be opened or flushed. A file system that has no flush for folders
// (it answers EINVAL or EBADF) is no failure: 0, said once for that file system.
std::int32_t SyncFolder(const std::string& folder);

// Begin, Write and Commit in one call.
std::int32_t WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                 bool folderFlushed = false);
