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
    return problems;
}

QByteArray EmissionState::hold(const QFileInfo& file, const QByteArray& reason) {
    QString why;
    if (held_.hold(file.absoluteFilePath(), file.size(), file.lastModified(), reason, &why))
        return {};
    return notRecorded(why);
}

bool EmissionState::firstRefusalOfFolder(const QString& name) {
    if (refusedFolders_.contains(name)) return false;
    refusedFolders_.insert(name);
    return true;
}
