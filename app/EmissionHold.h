// The emission folder held by this program from its first batch until it ends, so that one
// gateway alone mails from it while it runs: what it learned of a file between batches (a file
// it could not archive, a mail it keeps for a later attempt, a size refusal) stays with the
// only gateway that mails that file. Another gateway given the same folder waits, said once,
// and takes the folder over once this one is gone (FolderLock says when).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "app/FolderLock.h"

class GatewayLog;

class EmissionHold {
public:
    explicit EmissionHold(GatewayLog& log);
    ~EmissionHold();
    EmissionHold(const EmissionHold&) = delete;
    EmissionHold& operator=(const EmissionHold&) = delete;

    // Whether this program holds folder now; taken when it was not and can be. Another folder
    // held before is let go; an empty folder holds nothing.
    bool hold(const QString& folder);
    // Lets the folder go (no emission folder any more, another program on this Documents, or
    // the program ends).
    void release();
    // The lock of the folder held or waited for, if any (tests confirm it as its timer does).
    FolderLock* lock() { return lock_.get(); }
    // How often a lock lost at a confirmation looks for its folder again (tests shorten it).
    void setLookMs(int ms);

private:
    // Says what taking the lock met (a loss, another gateway, a lock taken over); true when held.
    bool judge(const FolderLock::Outcome& outcome);
    // A line said once until the folder's state changes.
    void sayOnce(const QByteArray& key, const QByteArray& line);

    GatewayLog& log_;
    // Kept while the folder stays the same, also while another gateway holds it: the lock
    // remembers for how long it has seen the other's file unchanged.
    std::unique_ptr<FolderLock> lock_;
    bool wasHeld_ = false;
    int lookMs_ = FolderLock::kLookMs;
    QByteArray stateSaid_;
};
