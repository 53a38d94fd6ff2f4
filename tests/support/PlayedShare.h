// Network shares played on the local file system, through the one rename that refuses to
// replace (DurableFile::setNoReplaceRename): one that has no such rename (NFS answers EINVAL),
// one that ignores case (SMB: a name taken in another case is taken), and one that has none and
// cannot publish a folder at all. The real rename is back when the object goes. Header-only.
// stopBetweenSteps() plays a stop (a kill, a power cut) inside the next rename that a share
// without one stands in for: Stop is thrown once its first step is done (the link made, the empty
// folder made), so that nothing of the second step runs, as at a real stop.
#pragma once

#include <sys/stat.h>
#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/DurableFile.h"

class PlayedShare {
public:
    enum class Kind { WithoutNoReplace, FoldingCase, NoFolderPublished };

    struct Stop {};

    explicit PlayedShare(Kind kind) { DurableFile::setNoReplaceRename(renameOf(kind)); }
    ~PlayedShare() {
        DurableFile::setNoReplaceRename(nullptr);
        DurableFile::setBetweenSteps(nullptr);
    }
    PlayedShare(const PlayedShare&) = delete;
    PlayedShare& operator=(const PlayedShare&) = delete;

    void stopBetweenSteps() {
        DurableFile::setBetweenSteps([] {
            DurableFile::setBetweenSteps(nullptr);
            throw Stop{};
        });
    }

private:
    static DurableFile::NoReplaceRename renameOf(Kind kind) {
        switch (kind) {
            case Kind::WithoutNoReplace:
                return [](const char*, const char*) { return refuse(EINVAL); };
            case Kind::FoldingCase:
                return [](const char* from, const char* to) {
                    return takenInAnyCase(to) ? refuse(EEXIST)
                                              : DurableFile::systemRenameNoReplace(from, to);
                };
            case Kind::NoFolderPublished:
                return [](const char* from, const char*) {
                    struct stat info {};
                    return ::lstat(from, &info) == 0 && S_ISDIR(info.st_mode) ? refuse(EACCES)
                                                                              : refuse(EINVAL);
                };
        }
        return nullptr;
    }

    static int refuse(int error) {
        errno = error;
        return -1;
    }

    static bool takenInAnyCase(const char* path) {
        const QFileInfo target(QFile::decodeName(path));
        const QString key = target.fileName().toCaseFolded();
        const QStringList names = target.dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                         QDir::Hidden | QDir::System);
        for (const QString& name : names)
            if (name.toCaseFolded() == key) return true;
        return false;
    }
};
