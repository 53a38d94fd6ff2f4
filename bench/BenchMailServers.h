// What the benchmarks against the real Postfix and Dovecot share: starting the servers around the
// run (unless they already run), filling an account's Maildir and reading the peak memory.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>

#include "BuildSettings.h"

namespace BenchMailServers {

inline bool runScript(const QString& command) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MORV_NETWORK_DOMAIN", BuildSettings::kNetworkDomain);
    environment.insert("MORV_PROXY_DOMAIN", BuildSettings::kProxyDomain);
    environment.insert("MORV_MONITORING_ADDRESS", BuildSettings::kMonitoringAddress);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral(MORV_SOURCE_DIR "/tests/integration/servers/mailservers.sh"), command});
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// An account's Maildir, in the servers' working folder.
inline QString mailDir(const QString& account) {
    const QString dir = qEnvironmentVariable("MORV_MAILSERVERS_DIR");
    return (dir.isEmpty() ? QStringLiteral("/tmp/morv-mailservers") : dir) + "/mail/" + account;
}

// The messages in the Maildir, read or not.
inline QStringList mailboxFiles(const QString& maildir) {
    QStringList files;
    for (const char* sub : {"/new", "/cur"}) {
        QDir dir(maildir + sub);
        for (const QString& name : dir.entryList(QDir::Files)) files.append(dir.filePath(name));
    }
    return files;
}

inline void clearMailbox(const QString& maildir) {
    for (const QString& path : mailboxFiles(maildir)) QFile::remove(path);
}

// Empties the Maildir, then puts count messages (message(0) to message(count - 1), LF line ends)
// straight into it, as deliveries would. Every message gets a name never used before, as Maildir
// wants: Dovecot, meeting again the name of a message it has just deleted, shows the next
// session only part of the mailbox.
inline bool fillMailbox(const QString& maildir, int count,
                        const std::function<QByteArray(int)>& message) {
    static qint64 delivered = 0;
    clearMailbox(maildir);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        const QString name =
            QStringLiteral("%1.M%2P%3.bench").arg(now).arg(++delivered).arg(getpid());
        const QString temporary = maildir + "/tmp/" + name;
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly) || file.write(message(i)) < 0) return false;
        file.close();
        if (::chown(QFile::encodeName(temporary).constData(), 65534, 65534) != 0) return false;
        if (!QFile::rename(temporary, maildir + "/new/" + name)) return false;
    }
    return true;
}

inline double peakRssMib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the registered benchmarks with the servers up; stops them only if this run started them.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool running = runScript(QStringLiteral("status"));
    if (!running && !runScript(QStringLiteral("start"))) {
        fprintf(stderr, "the mail servers did not start (this needs root, Postfix and Dovecot)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!running) runScript(QStringLiteral("stop"));
    return 0;
}

}  // namespace BenchMailServers
