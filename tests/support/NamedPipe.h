// A FIFO that no program writes to: opening it to read waits for a writer, for ever.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class NamedPipe {
public:
    explicit NamedPipe(const QByteArray& path) : path_(path) {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
    }
    ~NamedPipe() { ::unlink(path_.constData()); }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return made_; }
    const QByteArray& path() const { return path_; }

    // Whether work returns within two seconds. Work still waiting then is released by a writer
    // that comes and goes at once, so that the test goes on either way.
    bool returnsAtOnce(const std::function<void()>& work) const {
        std::atomic<bool> done = false;
        std::thread worker([&] {
            work();
            done = true;
        });
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool atOnce = done;
        if (!atOnce) {
            const int writer = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        worker.join();
        return atOnce;
    }

private:
    QByteArray path_;
    bool made_ = false;
};
