#pragma once
// Signals a child process that a test started, and only while it runs. A child that has already
// ended reports process id 0, and kill(0, …) would reach the test run's whole process group.
#include <signal.h>

#include <QProcess>

inline bool signalChild(const QProcess& child, int signal) {
    const qint64 pid = child.processId();
    if (child.state() == QProcess::NotRunning || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}
