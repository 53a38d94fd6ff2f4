// The immutable flag (chattr +i) makes a folder's entries impossible to remove or rename, also
// for root: a share that refuses deletion. Taken off again when the object goes. Header-only.
#pragma once

#include <QProcess>
#include <QString>

class ImmutableFolder {
public:
    explicit ImmutableFolder(QString folder) : folder_(std::move(folder)) {
        set_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder_}) == 0;
    }
    ~ImmutableFolder() { release(); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool set() const { return set_; }
    void release() {
        if (set_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder_});
        set_ = false;
    }

private:
    QString folder_;
    bool set_ = false;
};
