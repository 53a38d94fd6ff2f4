// The environment of the gateway program started by a test: its own HOME (Documents, the
// configuration folder), temporary and runtime folders inside it, offscreen windows.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

inline QProcessEnvironment programEnvironment(const QString& home) {
    QDir(home).mkpath(QStringLiteral("tmp"));
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(QDir(home).filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("TMPDIR", QDir(home).filePath(QStringLiteral("tmp")));
    env.insert("XDG_RUNTIME_DIR", QDir(home).filePath(QStringLiteral("run")));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    return env;
}
