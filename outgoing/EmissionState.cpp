#include "outgoing/EmissionState.h"

#include "app/LogField.h"
#include "outgoing/SentCountReport.h"

namespace {

QByteArray notRecorded(const QString& why) {
    return "ATTENTION\tFichiers retenus non enregistrés\t" + logField(why);
}

}  // namespace

EmissionState::EmissionState() : report_(std::make_unique<SentCountReport>()) {}

EmissionState::~EmissionState() = default;

QList<QByteArray> EmissionState::startBatch(const QString& heldRecord) {
    setAside_.clear();
    refusedFolders_.clear();
    QList<QByteArray> problems;
    QString why;
    if (!heldLoaded_) {
        // Holds come only from steps, so nothing is held before the first batch reads the record.
        held_ = HeldFiles(heldRecord);
        heldLoaded_ = true;
        if (!held_.load(&why))
            problems << "ATTENTION\tFichiers retenus illisibles\t" + logField(why);
    }
    if (!held_.prune(&why)) problems << notRecorded(why);
    kept_.prune([this](const QByteArray& source) { return held_.isHeld(source); });
    return problems;
}

QByteArray EmissionState::hold(const FolderEntry& file, const QByteArray& reason,
                               const QList<QByteArray>& alongWith,
                               const std::optional<FileVersion>& version) {
    QString why;
    if (held_.hold(file.path, reason, &why, alongWith, version)) return {};
    return notRecorded(why);
}

bool EmissionState::firstWaitForKey(const FolderEntry& file, const QByteArray& line) {
    const Wait wait{file.size, file.modified.toMSecsSinceEpoch(), line};
    const auto it = waitingForKey_.constFind(file.path);
    if (it != waitingForKey_.cend() && *it == wait) return false;
    waitingForKey_.insert(file.path, wait);
    return true;
}

bool EmissionState::waitsForKeyStill(const FolderEntry& file, const QByteArray& keys) const {
    const auto wait = waitingForKey_.constFind(file.path);
    if (wait == waitingForKey_.cend() || wait->size != file.size ||
        wait->modifiedMs != file.modified.toMSecsSinceEpoch())
        return false;
    const auto waitedOn = keysWaitedOn_.constFind(file.path);
    return waitedOn != keysWaitedOn_.cend() && *waitedOn == keys;
}

bool EmissionState::firstRefusalOfFolder(const QByteArray& path) {
    if (refusedFolders_.contains(path)) return false;
    refusedFolders_.insert(path);
    return true;
}

bool EmissionState::firstTooBigForServer(const QByteArray& path, const QByteArray& digest,
                                         qint64 limit) {
    const QPair<QByteArray, qint64> said{digest, limit};
    if (tooBigForServer_.value(path) == said) return false;
    tooBigForServer_.insert(path, said);
    return true;
}

QByteArray EmissionState::loadSizeRefusals(const QString& record) {
    if (std::exchange(sizeRefusalsLoaded_, true)) return {};
    sizeRefusals_ = SizeRefusals(record);
    QString why;
    if (sizeRefusals_.load(&why)) return {};
    return "ATTENTION\tDocuments trop gros illisibles\t" + logField(why);
}

QByteArray EmissionState::refuseForSize(const QByteArray& path, const QList<QByteArray>& alongWith,
                                        const QByteArray& digest) {
    QString why;
    if (sizeRefusals_.remember(path, alongWith, digest, &why)) return {};
    return "ATTENTION\tDocument trop gros non enregistré\t" + logField(why);
}
