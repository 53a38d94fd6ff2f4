// A folder that a road needs and that is missing (a share not mounted yet): the road waits for
// it, doing nothing, and says so once, not at every tick, until the folder is back or another
// path is set.
#pragma once

#include <QString>
#include <optional>

class MissingFolderNotice {
public:
    // The folder at this path is missing: true when that is news for the log.
    bool firstMiss(const QString& path) {
        if (missing_ == path) return false;
        missing_ = path;
        return true;
    }
    // The folder is there: its next absence is news again.
    void found() { missing_.reset(); }

private:
    std::optional<QString> missing_;
};
