// The message store: the table-of-contents record that the user keeps for each message, and the
// content file of message records ("****EMAIL****", a zero byte, the 256-byte identifier, the raw
// message) in the message's work folder.
#include "Email.h"

#include "LibraryClock.h"
#include "ModelRandom.h"
#include "ResultCodes.h"
#include "SafeName.h"
#include "TypFileRef.h"
#include "VardekMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

using namespace MorvResult;

namespace {

// Thirteen characters and the string's own terminator fill the 14 bytes, so kMarkerBytes counts
// the zero byte that closes the marker in the file.
constexpr char kMarker[14] = "****EMAIL****";
constexpr std::size_t kMarkerBytes = sizeof kMarker;
constexpr std::size_t kIdBytes = 256;
constexpr std::size_t kTextBytes = 256;
constexpr std::size_t kLongestNomBal = 249;

// Indexed by version - 1. Each size is the end of that version's last field, the 4-byte fin: 2311
// + 4 = 2315, 2326 + 4 = 2330, 2353 + 4 = 2357.
constexpr long kTocSizes[] = {2315, 2330, 2357};

// Offsets of the fields that follow the common part, by version.
struct TocLayout {
    // A value of -1 also rules out numberOfPj: the two fields came in together and are guarded by
    // this one test.
    long dateNaissance;  // -1: absent
    long numberOfPj;
    long status;
    long type;
    long id;
    // Guards reserve in the same way.
    long signature;  // -1: absent
    long reserve;
    long index;
    long debut;
    long fin;
};
// Version 2 puts 15 bytes (an 11-byte date and a 4-byte count) at 2043, which moves status from
// 2043 to 2058 and the later fields with it. Version 3 puts 27 more (2 + 25) after the identifier,
// so index moves from 2320 to 2347. Sizes in kTocSizes and these offsets must change together.
constexpr TocLayout kLayouts[] = {
    {-1, -1, 2043, 2047, 2049, -1, -1, 2305, 2307, 2311},
    {2043, 2054, 2058, 2062, 2064, -1, -1, 2320, 2322, 2326},
    {2043, 2054, 2058, 2062, 2064, 2320, 2322, 2347, 2349, 2353},
};

// Little-endian on every machine, as the record fixes it.
void putInt(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The result is not sign-extended. Callers cast it to the field's own width first, so the two
// bytes FF FF become -1 through int16_t and not 65535.
std::uint32_t getInt(const unsigned char* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

// Writes neither padding nor a terminator: it counts on the record having been zeroed. Longer text
// is cut, and text that fills the width leaves no zero byte, which getText allows for.
void putText(unsigned char* at, const std::string& text, std::size_t width) {
    std::memcpy(at, text.data(), std::min(text.size(), width));
}

// The text of a fixed field: up to its first zero byte, or the whole width.
std::string getText(const unsigned char* at, std::size_t width) {
    const auto* bytes = reinterpret_cast<const char*>(at);
    return std::string(bytes, strnlen(bytes, width));
}

// The identifier as it stands in a content record: zero-filled to 256 bytes, or cut there. Writing
// and checking both go through here, so they compare like with like.
std::string paddedId(const std::string& id) {
    std::string field(kIdBytes, '\0');
    std::memcpy(field.data(), id.data(), std::min(id.size(), kIdBytes));
    return field;
}

// A view, not a copy: the string must outlive it.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A new file's directory entry needs its own fsync to survive a crash. This is best effort: a
// folder that cannot be opened is passed over. "mail/box0.abx" gives "mail/", and a bare name
// gives ".".
void syncFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// No byte is swapped: the input is copied to the front of a zeroed block four times its size.
// Three bytes give a block of 12, the last nine of them zero.
std::vector<unsigned char> Email::convertLittle_BigEndianF(const unsigned char* bytes, long count) {
    if (bytes == nullptr || count <= 0) return {};
    std::vector<unsigned char> block(static_cast<std::size_t>(count) * 4, 0);
    std::memcpy(block.data(), bytes, static_cast<std::size_t>(count));
    return block;
}

// Zero stands for an unknown version, and callers use it as their validity test before they index
// kLayouts.
long Email::getTocSize(long version) {
    return version >= 1 && version <= 3 ? kTocSizes[version - 1] : 0;
}

// Fills dst, which must hold getTocSize(version) bytes. The record is zeroed before anything can
// fail, so a failed save leaves zeros and not half a record.
std::int32_t Email::getTocContent(unsigned char* dst, long version) {
    if (dst == nullptr) return kModelNullDestination;
    const long size = getTocSize(version);
    std::memset(dst, 0, static_cast<std::size_t>(size));
    // The save must come before the fields are written: it may create IDUnique_ and it moves
    // posDebut_ and posFin_, which the record has to carry.
    if (changed_) {
        if (const std::int32_t saved = save(); saved != kOk) return saved;
    }
    // An unknown version still gets its pending save, but must stop here: version - 1 would fall
    // outside kLayouts.
    if (size == 0) return kOk;
    putText(dst + 0, emailFrom_, kTextBytes);
    putText(dst + 256, emailTo_, kTextBytes);
    putText(dst + 512, subject_, kTextBytes);
    putInt(dst + 768, static_cast<std::uint32_t>(dateEmail_), 4);
    putInt(dst + 772, static_cast<std::uint16_t>(enteteHprim_), 2);
    putText(dst + 774, nomPatient_, 256);
    putText(dst + 1030, prenomPatient_, 256);
    putText(dst + 1286, dateExam_, 11);
    putText(dst + 1297, cp_, 6);
    putText(dst + 1303, ville_, 250);
    putText(dst + 1553, IDLigne11_, 245);
    putText(dst + 1798, IDLigne12_, 245);
    const TocLayout& layout = kLayouts[version - 1];
    if (layout.dateNaissance >= 0) {
        putText(dst + layout.dateNaissance, dateNaissancePatient_, 11);
        putInt(dst + layout.numberOfPj, static_cast<std::uint32_t>(numberOfPj_), 4);
    }
    putInt(dst + layout.status, static_cast<std::uint32_t>(emailStatus_), 4);
    putInt(dst + layout.type, typeEmail_, 2);
    putText(dst + layout.id, IDUnique_, kIdBytes);
    if (layout.signature >= 0) {
        putInt(dst + layout.signature, static_cast<std::uint16_t>(etatSignatureMorvella_), 2);
        putText(dst + layout.reserve, reserve_, 25);
    }
    putInt(dst + layout.index, static_cast<std::uint16_t>(indexFichierContent), 2);
    putInt(dst + layout.debut, static_cast<std::uint32_t>(posDebut_), 4);
    putInt(dst + layout.fin, static_cast<std::uint32_t>(posFin_), 4);
    return kOk;
}

// Rebuilds the message from its table record. The box and file names come from the caller, since
// the record does not hold them. A null record or an unknown version leaves a cleared message and
// returns kOk.
std::int32_t Email::initFromToc(const unsigned char* record, const char* nomBal,
                                const char* nomFichier, long version) {
    clearObj();
    if (record == nullptr || getTocSize(version) == 0) {
        changed_ = false;
        return kOk;
    }
    emailFrom_ = getText(record + 0, kTextBytes);
    emailTo_ = getText(record + 256, kTextBytes);
    subject_ = getText(record + 512, kTextBytes);
    dateEmail_ = static_cast<std::int32_t>(getInt(record + 768, 4));
    enteteHprim_ = static_cast<std::int16_t>(getInt(record + 772, 2));
    // From here on text fields are read one byte short of their width: dateExam_ takes 10
    // characters from an 11-byte field. The three fields above may use all of their 256 bytes.
    nomPatient_ = getText(record + 774, 255);
    prenomPatient_ = getText(record + 1030, 255);
    dateExam_ = getText(record + 1286, 10);
    cp_ = getText(record + 1297, 5);
    ville_ = getText(record + 1303, 249);
    IDLigne11_ = getText(record + 1553, 244);
    IDLigne12_ = getText(record + 1798, 244);
    const TocLayout& layout = kLayouts[version - 1];
    if (layout.dateNaissance >= 0) {
        dateNaissancePatient_ = getText(record + layout.dateNaissance, 10);
        numberOfPj_ = static_cast<std::int32_t>(getInt(record + layout.numberOfPj, 4));
    }
    emailStatus_ = static_cast<std::int32_t>(getInt(record + layout.status, 4));
    typeEmail_ = static_cast<std::uint16_t>(getInt(record + layout.type, 2));
    IDUnique_ = getText(record + layout.id, 255);
    if (layout.signature >= 0) {
        etatSignatureMorvella_ = static_cast<std::int16_t>(getInt(record + layout.signature, 2));
        reserve_ = getText(record + layout.reserve, 24);
    }
    indexFichierContent = static_cast<std::int16_t>(getInt(record + layout.index, 2));
    posDebut_ = static_cast<std::int32_t>(getInt(record + layout.debut, 4));
    posFin_ = static_cast<std::int32_t>(getInt(record + layout.fin, 4));
    std::int32_t named = setNomBal(nomBal);
    // Only version 1 takes the file name from the caller, and only once the box name has been
    // accepted. Otherwise setNomBal supplies it when none is set.
    if (version == 1 && named == kOk) named = setNomFichier(nomFichier);
    lastError_ = kOk;
    // A text that fills its 256 bytes may have been cut when it was written, so the message itself
    // is read and parsed again. The result does not affect the return value, which reports on the
    // names alone.
    if (emailFrom_.size() == kTextBytes || emailTo_.size() == kTextBytes ||
        subject_.size() == kTextBytes)
        loadContent();
    // The name setters raise changed_ through generateContentFileName. Left up, it would make the
    // next getTocContent try to save a message that has only just been read.
    changed_ = false;
    return named;
}

// Plain joining is enough because setWorkFolder ends a non-empty folder with a slash.
std::string Email::contentFilePath() const {
    return workFolder_ + contentFileName_;
}

// The numbers are run together without padding and tm_mon counts from 0: 5 March 2024 at 14:07:09
// starts the identifier with "5220241479". A random number, the subject's length, the content's
// CRC in hex (0 without content) and numeroMail_ follow.
std::string Email::uniqueIdentifier() {
    const std::tm now = LibraryClock::LocalNow();
    const std::uint32_t crc =
        mailContent_ && !mailContent_->empty()
            ? chksum_crc32(reinterpret_cast<const unsigned char*>(mailContent_->data()),
                           static_cast<std::uint32_t>(mailContent_->size()))
            : 0;
    char id[kIdBytes];
    std::snprintf(id, sizeof id, "%i%i%i%i%i%i%i%i.%lX.M%i", now.tm_mday, now.tm_mon,
                  now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec, ModelRandom::next(),
                  static_cast<int>(subject_.size()), static_cast<unsigned long>(crc), numeroMail_);
    return id;
}

// Creates the identifier on first request and keeps it, so a later save writes the same one. dst
// needs room for the text and its zero byte.
std::int32_t Email::getIDUnique(char* dst) {
    if (dst == nullptr) return kModelNullDestination;
    if (IDUnique_.empty()) IDUnique_ = uniqueIdentifier();
    std::memcpy(dst, IDUnique_.c_str(), IDUnique_.size() + 1);
    return kOk;
}

namespace {

// Opens the content file for update under an exclusive lock; creates it when it is missing.
std::int32_t openForUpdate(TypFileRefUnix& file, const std::string& path) {
    file.ffilename = path;
    // Asked before opening, because afterwards a new file could not be told from an old one.
    const bool created = file.Exists() != kOk;
    if (file.OpenDF(created ? TypFileRef::kOpenCreate : TypFileRef::kOpenReadWrite) != kOk ||
        file.Lock(true) != kOk)
        return kModelContentOpen;
    if (created) syncFolderOf(path);
    return kOk;
}

}  // namespace

// Whether [start, end) of the open content file is a record of this message: the marker just
// before it, the message's identifier at its start, and within the file. A corrupt table never
// leads to another message's bytes.
static std::int32_t checkRecord(TypFileRef& file, const std::string& id, long start, long end) {
    std::uint64_t length = 0;
    // The marker needs 14 bytes before start, and a range of exactly 256 bytes is a record with an
    // empty message. An empty identifier is refused outright: padded, it is all zeros and would
    // match a record already blanked.
    if (id.empty() || start < static_cast<long>(kMarkerBytes) ||
        end - start < static_cast<long>(kIdBytes) || file.GetLength(length) != kOk ||
        static_cast<std::uint64_t>(end) > length)
        return kModelRecordMismatch;
    std::uint8_t marker[kMarkerBytes];
    std::uint8_t field[kIdBytes];
    if (file.ReadAt(static_cast<std::uint64_t>(start) - kMarkerBytes, marker) != kOk ||
        std::memcmp(marker, kMarker, kMarkerBytes) != 0 ||
        file.ReadAt(static_cast<std::uint64_t>(start), field) != kOk ||
        std::memcmp(field, paddedId(id).data(), kIdBytes) != 0)
        return kModelRecordMismatch;
    return kOk;
}

// Zeroes the identifier and the message but leaves the marker and the file's length, so other
// records keep their offsets. Callers hold mutex_. Blanking the same range twice gives
// kModelRecordMismatch, since the identifier is gone.
std::int32_t Email::blankRecord(long start, long end) {
    TypFileRefUnix file;
    file.ffilename = contentFilePath();
    if (contentFileName_.empty() || file.Exists() != kOk ||
        file.OpenDF(TypFileRef::kOpenReadWrite) != kOk || file.Lock(true) != kOk)
        return kModelContentOpen;
    if (const std::int32_t checked = checkRecord(file, IDUnique_, start, end); checked != kOk)
        return checked;
    std::vector<std::uint8_t> zeros;
    try {
        // The range has passed checkRecord by now, so this allocation cannot exceed the file's
        // length.
        zeros.assign(static_cast<std::size_t>(end - start), 0);
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    if (file.WriteAt(static_cast<std::uint64_t>(start), zeros) != kOk || file.Sync() != kOk)
        return kModelContentWrite;
    return kOk;
}

std::int32_t Email::cleanOldContent(long start, long end) {
    MorMutexLock lock(mutex_);
    return blankRecord(start, end);
}

// The offsets are kept, so a second call after a success finds the identifier zeroed and returns
// kModelRecordMismatch.
std::int32_t Email::erase() {
    return cleanOldContent(posDebut_, posFin_);
}

// Appends the message as a new record and then blanks the old one; nothing is rewritten in place.
// On an error changed_ stays up, so a later call tries again. Without content there is nothing to
// write and the flag just drops.
std::int32_t Email::save() {
    if (!changed_ || !mailContent_) {
        changed_ = false;
        return kOk;
    }
    if (contentFileName_.empty()) return kModelContentOpen;
    if (IDUnique_.empty()) IDUnique_ = uniqueIdentifier();
    MorMutexLock lock(mutex_);
    TypFileRefUnix file;
    if (const std::int32_t opened = openForUpdate(file, contentFilePath()); opened != kOk)
        return opened;
    // The file's length is where the record goes, so it is read only once the file is locked.
    std::uint64_t end = 0;
    if (file.GetLength(end) != kOk) return kModelContentWrite;
    std::string record;
    try {
        record.reserve(kMarkerBytes + kIdBytes + mailContent_->size());
        record.append(kMarker, kMarkerBytes);
        record += paddedId(IDUnique_);
        record += *mailContent_;
    } catch (const std::bad_alloc&) {
        return kModelNoMemory;
    }
    // Offsets are 32-bit in the table: a file that would outgrow them takes no more records.
    if (end + record.size() > static_cast<std::uint64_t>(INT32_MAX)) return kModelContentWrite;
    // The new record is on disk before the old one is blanked: a failure loses nothing.
    if (file.WriteAt(end, bytesOf(record)) != kOk || file.Sync() != kOk) return kModelContentWrite;
    // blankRecord opens and locks the same file through its own handle, so this one is let go
    // first.
    file.CloseDF();
    // A posFin_ of 0 means no earlier record. A failed blanking is logged and kept in lastError_
    // but not returned, because the new record is already complete.
    if (posFin_ != 0) {
        lastError_ = blankRecord(posDebut_, posFin_);
        if (lastError_ != kOk) vardlog("Ancien enregistrement non efface", IDUnique_.c_str());
    }
    // The start offset skips the marker and points at the identifier. In an empty file a 1000-byte
    // message makes a record of 14 + 256 + 1000 bytes: posDebut_ is 14 and posFin_ 1270.
    posDebut_ = static_cast<std::int32_t>(end + kMarkerBytes);
    posFin_ = static_cast<std::int32_t>(end + record.size());
    changed_ = false;
    return kOk;
}

// Reads the message back from its record and parses it. The lock covers the file and the change of
// mailContent_; parseEmail runs after its release.
std::int32_t Email::loadContent() {
    {
        MorMutexLock lock(mutex_);
        TypFileRefUnix file;
        file.ffilename = contentFilePath();
        if (contentFileName_.empty() || file.Exists() != kOk ||
            file.OpenDF(TypFileRef::kOpenReadOnly) != kOk)
            return kModelContentOpen;
        file.Lock(false);
        // On a reload the old text goes before the new one is read, so a failure further down
        // leaves the message without content.
        if (contentLoaded_) {
            ownEncodedContent();
            mailContent_.reset();
        }
        // Offsets from a table may be anything: their difference is taken in 64 bits.
        if (static_cast<std::int64_t>(posFin_) - posDebut_ <= 0) {
            // An empty or reversed range counts as an empty message, not an error; it is not
            // parsed and contentLoaded_ keeps its value.
            mailContent_ = ownedText(std::string());
            return kOk;
        }
        if (const std::int32_t checked = checkRecord(file, IDUnique_, posDebut_, posFin_);
            checked != kOk)
            return checked;
        std::string content;
        try {
            // The range includes the identifier: offsets 14 and 1270 give 1256 - 256 = 1000 bytes.
            // checkRecord has made sure of at least 256, so the subtraction cannot wrap.
            content.resize(
                static_cast<std::size_t>(static_cast<std::int64_t>(posFin_) - posDebut_) -
                kIdBytes);
        } catch (const std::bad_alloc&) {
            return kModelNoMemory;
        }
        if (file.ReadAt(static_cast<std::uint64_t>(posDebut_) + kIdBytes,
                        {reinterpret_cast<std::uint8_t*>(content.data()), content.size()}) != kOk)
            return kModelContentOpen;
        ownEncodedContent();
        mailContent_ = ownedText(std::move(content));
    }
    parseEmail(mailContent_->data(), static_cast<long>(mailContent_->size()));
    // Cleared after the parse, so that what was just read from the store does not count as a
    // change to save.
    changed_ = false;
    contentLoaded_ = true;
    return kOk;
}

namespace {

// A store or file name from the caller: one name, never a path.
std::optional<std::string> storeName(const char* name, const char* refusal) {
    // A null name becomes an empty one and goes through the same check.
    const std::string_view text = name == nullptr ? std::string_view() : std::string_view(name);
    auto safe = SafeName::check(text, SafeName::Origin::Identifier);
    if (!safe) vardlog(refusal, std::string(text).c_str());
    return safe;
}

}  // namespace

// The box name also serves as file name while none is set; a file name already there is kept. A
// refused name changes nothing.
std::int32_t Email::setNomBal(const char* name) {
    const auto safe = storeName(name, "Nom de boite refuse");
    if (!safe) return kModelBadName;
    if (safe->size() > kLongestNomBal) return kModelTooLong;
    nomBal_ = *safe;
    if (nomFichier_.empty()) {
        nomFichier_ = *safe;
        indexFichierContent = 0;
        generateContentFileName();
        lastError_ = kOk;
    }
    return kOk;
}

std::int32_t Email::setNomFichier(const char* name) {
    const auto safe = storeName(name, "Nom de fichier refuse");
    if (!safe) return kModelBadName;
    // The content file's name adds the index and ".abx" and must stay a usable name.
    if (safe->size() + 10 > SafeName::kMaxNameBytes) return kModelTooLong;
    nomFichier_ = *safe;
    indexFichierContent = 0;
    generateContentFileName();
    lastError_ = kOk;
    return kOk;
}

// "inbox" with index 0 gives "inbox0.abx". Without a file name the result is empty, which save and
// loadContent answer with kModelContentOpen. Raising changed_ makes the next save write the
// message to the file now named.
std::int32_t Email::generateContentFileName() {
    contentFileName_ = nomFichier_.empty()
                           ? std::string()
                           : nomFichier_ + std::to_string(indexFichierContent) + ".abx";
    changed_ = true;
    return kOk;
}

std::int32_t Email::getContentFileName(char* dst) const {
    if (dst == nullptr) return kModelNullDestination;
    std::memcpy(dst, contentFileName_.c_str(), contentFileName_.size() + 1);
    return kOk;
}

std::int32_t Email::getContentFileCompletePath(std::string& path) const {
    path = contentFilePath();
    return kOk;
}

// A null or empty folder leaves paths relative to the current directory; "/data" is stored as
// "/data/".
std::int32_t Email::setWorkFolder(const char* folder) {
    workFolder_ = folder == nullptr ? std::string() : std::string(folder);
    if (!workFolder_.empty() && !workFolder_.ends_with('/')) workFolder_ += '/';
    return kOk;
}

std::int32_t Email::getNomFichier(char* dst) const {
    if (dst == nullptr) return kModelNullDestination;
    std::memcpy(dst, nomFichier_.c_str(), nomFichier_.size() + 1);
    return kOk;
}

// The zero byte that getNomFichier also writes is not counted: the buffer needs one byte more.
std::int32_t Email::getNomFichierLenght(long& length) const {
    length = static_cast<long>(nomFichier_.size());
    return kOk;
}
