#include "app/EmissionHold.h"

#include <QFile>
#include <utility>

#include "app/FolderLock.h"
#include "app/GatewayLog.h"
#include "app/LogField.h"

EmissionHold::EmissionHold(GatewayLog& log) : log_(log) {}

EmissionHold::~EmissionHold() = default;

void EmissionHold::release() {
    lock_.reset();
    wasHeld_ = false;
}

bool EmissionHold::hold(const QString& folder) {
    if (lock_ && lock_->folder() != folder) release();
    // No emission folder: nothing to hold, and no lock file anywhere (an empty path would name
    // the folder the program was started from).
    if (folder.isEmpty()) return false;
    if (lock_ && lock_->held()) {
        if (lock_->refresh()) return true;
    }
    if (!lock_) {
        lock_ = std::make_unique<FolderLock>(folder,
                                             QString::fromLatin1(FolderLock::kEmissionLockName));
        // Lost at a confirmation while the folder was away, the lock is taken back as soon as
        // it is there again, batch or no batch (manual emission waits for a click).
        lock_->keepWhenLost(lookMs_);
        lock_->setNotice([this](FolderLock::Check check) {
            if (check == FolderLock::Check::Lost || check == FolderLock::Check::Retaken)
                judge(lock_->lastOutcome());
        });
    }
    return judge(lock_->acquire());
}

void EmissionHold::setLookMs(int ms) {
    lookMs_ = ms;
    if (lock_) lock_->keepWhenLost(ms);
}

bool EmissionHold::judge(const FolderLock::Outcome& outcome) {
    const QByteArray where = logField(lock_->folder());
    switch (outcome.result) {
        case FolderLock::Result::Taken:
        case FolderLock::Result::TakenBack:
            break;
        case FolderLock::Result::TakenOver:
            log_.line("EMISSION\tVerrou abandonné du dossier d'émission repris\t" + where + '\t' +
                      outcome.previous.shown());
            break;
        case FolderLock::Result::Busy:
            // Taken over by another gateway while this one was away or silent too long.
            if (std::exchange(wasHeld_, false))
                log_.line("ATTENTION\tVerrou du dossier d'émission perdu, envoi arrêté\t" + where);
            sayOnce("busy\t" + QFile::encodeName(lock_->folder()),
                    "EMISSION\tDossier d'émission utilisé par un autre Zorevi Morvella, laissé "
                    "jusqu'à ce qu'il soit libre\t" +
                        where + '\t' + outcome.previous.shown());
            return false;
        case FolderLock::Result::Failed:
            sayOnce("failed\t" + QFile::encodeName(lock_->folder()),
                    "EMISSION ERR\tVerrou du dossier d'émission impossible\t" + where + '\t' +
                        logField(outcome.why));
            return false;
    }
    stateSaid_.clear();
    wasHeld_ = true;
    return true;
}

void EmissionHold::sayOnce(const QByteArray& key, const QByteArray& line) {
    if (stateSaid_ == key) return;
    stateSaid_ = key;
    log_.line(line);
}
