/*
 * Remembers between the steps of a batch which files to pass over, which lines were already logged
 * and where to resume. startBatch comes first: it drops what lasts one batch (files set aside,
 * refused folders, the listing, the mount table, the saved cursor), while holds, key waits and
 * size refusals live on into the next. The steps then ask before they build a mail. The first...
 * tests answer true when a line is new and note it in the same call, so asking twice changes the
 * answer.
 */
#include "outgoing/EmissionState.h"

#include <algorithm>
#include <utility>

#include "app/FolderPlaces.h"
#include "app/LogField.h"
#include "outgoing/SentCountReport.h"

namespace {

QByteArray notRecorded(const QString& why) {
    return "ATTENTION\tFichiers retenus non enregistrés\t" + logField(why);
}

}  // namespace

EmissionState::EmissionState() : report_(std::make_unique<SentCountReport>()) {}

// Defined here because destroying report_ needs the full SentCountReport, which the header only
// declares.
EmissionState::~EmissionState() = default;

QList<QByteArray> EmissionState::startBatch(const QString& heldRecord) {
    setAside_.clear();
    sessionWaiter_.reset();
    refusedFolders_.clear();
    listedFolder_.clear();
    listing_.clear();
    mounts_.reset();
    QList<QByteArray> problems;
    QString why;
    if (!heldLoaded_) {
        // Holds come only from steps, so nothing is held before the first batch reads the record.
        held_ = HeldFiles(heldRecord);
        // Raised before the read, so a record that fails to load is reported once and not read
        // again by a later batch.
        heldLoaded_ = true;
        if (!held_.load(&why))
            problems << "ATTENTION\tFichiers retenus illisibles\t" + logField(why);
    }
    if (!held_.prune(&why)) problems << notRecorded(why);
    kept_.prune([this](const QByteArray& source) { return held_.isHeld(source); });
    return problems;
}

const FolderPlaces::MountPlaces& EmissionState::mounts() {
    // The reference points into mounts_, so it must not be kept past the next startBatch, which
    // empties it.
    if (!mounts_)
        mounts_ = FolderPlaces::MountPlaces::read(
            QString::fromLatin1(FolderPlaces::OwnFolders::kMountTable));
    return *mounts_;
}

QByteArray EmissionState::hold(const FolderEntry& file, const QByteArray& reason,
                               const QList<QByteArray>& alongWith,
                               const std::optional<FileVersion>& version) {
    QString why;
    if (held_.hold(file.path, reason, &why, alongWith, version)) return {};
    return notRecorded(why);
}

bool EmissionState::firstWaitForKey(const FolderEntry& file, const QByteArray& line) {
    // The line is part of the comparison: the same file waiting with another message is logged
    // again, and the new wait replaces the old one.
    const Wait wait{file.size, file.modified.toMSecsSinceEpoch(), line};
    const auto it = waitingForKey_.constFind(file.path);
    if (it != waitingForKey_.cend() && *it == wait) return false;
    waitingForKey_.insert(file.path, wait);
    return true;
}

bool EmissionState::waitsForKeyStill(const FolderEntry& file, const QByteArray& keys) const {
    const auto wait = waitingForKey_.constFind(file.path);
    // Unlike firstWaitForKey, this leaves the logged line out. A file without a noted key state
    // counts as not waiting, so waitsOnKeys must have been called for it.
    if (wait == waitingForKey_.cend() || wait->size != file.size ||
        wait->modifiedMs != file.modified.toMSecsSinceEpoch())
        return false;
    const auto waitedOn = keysWaitedOn_.constFind(file.path);
    return waitedOn != keysWaitedOn_.cend() && *waitedOn == keys;
}

QList<FolderEntry>& EmissionState::listingOf(const QByteArray& folder,
                                             const std::function<QList<FolderEntry>()>& list) {
    // An empty listedFolder_, as startBatch and relist leave it, forces a new listing. On a match
    // list is not called, even if it differs from the one used before.
    if (listedFolder_ != folder) {
        listedFolder_ = folder;
        listing_ = list ? list() : FolderListing::entries(folder);
    }
    return listing_;
}

void EmissionState::left(const QByteArray& path) {
    // The added slash keeps /a/bc/x from matching a listed folder /a/b.
    if (!path.startsWith(listedFolder_ + '/')) return;
    // The listing is sorted by name: the entry is found without a walk.
    const QByteArray name = FolderEntry::named(path).name;
    const auto at = std::lower_bound(
        listing_.begin(), listing_.end(), name,
        [](const FolderEntry& entry, const QByteArray& n) { return entry.name < n; });
    // lower_bound gives the first name not below the one sought, which may be another file, so the
    // path is compared before erasing. A listing made by the caller's list must also be in byte
    // order of names.
    if (at != listing_.end() && at->path == path) listing_.erase(at);
}

bool EmissionState::firstRefusalOfFolder(const QByteArray& path) {
    if (refusedFolders_.contains(path)) return false;
    refusedFolders_.insert(path);
    return true;
}

bool EmissionState::firstTooBigForServer(const QByteArray& path, const QByteArray& digest,
                                         qint64 limit) {
    const QPair<QByteArray, qint64> said{digest, limit};
    // Just the last pair is kept: limits of 10, 10, 20 and 10 for one digest answer true, false,
    // true, true.
    if (tooBigForServer_.value(path) == said) return false;
    tooBigForServer_.insert(path, said);
    return true;
}

QList<QByteArray> EmissionState::loadSizeRefusals(const QString& record) {
    if (std::exchange(sizeRefusalsLoaded_, true)) return {};
    sizeRefusals_ = SizeRefusals(record);
    QString why;
    if (!sizeRefusals_.load(&why))
        return {"ATTENTION\tDocuments trop gros illisibles\t" + logField(why)};
    QList<QByteArray> lines;
    for (const QByteArray& path : sizeRefusals_.paths()) {
        if (!sizeRefusals_.refusedStill(path)) continue;
        lines << "ATTENTION\tRetenu depuis un refus du serveur pour sa taille, jusqu'à sa "
                 "modification ou un serveur annonçant une limite plus grande\t" +
                     logField(FolderEntry::named(path).shownName());
    }
    return lines;
}

bool EmissionState::refusedForSize(const FolderEntry& file,
                                   const SizeRefusals::ServerLimit& server) {
    if (!sizeRefusals_.holdsBack(file.path, server)) return false;
    // The first waiter is not overwritten by later ones, so the cursor can return far enough back
    // to reach them all.
    if (!server.known && !sessionWaiter_)
        sessionWaiter_ = Cursor{batch_.fcurrentfoldernum, batch_.fcurrentfilenum};
    return true;
}

// The file may lie in a folder listed again since: that folder is then taken from its start (a
// file passed over for good is passed over again at no cost).
bool EmissionState::backToSessionWaiter() {
    const std::optional<Cursor> waiter = std::exchange(sessionWaiter_, std::nullopt);
    if (!waiter) return false;
    // Compared before the next line overwrites the current folder number.
    const bool sameFolder = waiter->folder == batch_.fcurrentfoldernum;
    batch_.fcurrentfoldernum = waiter->folder;
    // With file 3 waiting and the cursor at 7 in the same folder, the cursor returns to 3; if it
    // already stands at 2, it stays there. In another folder the saved index may no longer fit the
    // new listing, so it restarts at 1.
    batch_.fcurrentfilenum = sameFolder ? std::min(waiter->file, batch_.fcurrentfilenum) : 1;
    return true;
}

QByteArray EmissionState::refuseForSize(const QByteArray& path, const QList<QByteArray>& alongWith,
                                        const QByteArray& digest,
                                        std::optional<qint64> refusedUnder) {
    QString why;
    if (sizeRefusals_.remember(path, alongWith, digest, refusedUnder, &why)) return {};
    return "ATTENTION\tDocument trop gros non enregistré\t" + logField(why);
}
