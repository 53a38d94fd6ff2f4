// A folder of its own for one piece of work (unpacking one message or one container): made new
// and empty under a private folder, under the stem and six random characters, so that nothing an
// earlier piece of work left behind is ever found in it. It goes with everything in it when the
// object goes; remove() does it sooner and says whether it could.
#pragma once

#include <QString>

class WorkFolder {
public:
    // Makes the folder (mode 0700); path() is empty when it could not be made.
    WorkFolder(const QString& parent, const QString& stem);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return path_; }

    // Removes the folder now, by the bytes of its names; false when something of it stays,
    // which the caller logs. Either way it is done with: path() still names it for that line.
    bool remove();

private:
    QString path_;
    bool removed_ = false;
};
