/*
 * Starts and stops a local Postfix and Dovecot through a shell script, and lists, reads, empties
 * and fills the users' mailboxes directly on disk rather than over a mail protocol. The mailbox
 * and log paths hang from directory(). start() comes first and notes in startedHere whether it
 * launched the servers, so that stopIfStarted() leaves alone those that were already running.
 * Waiting turns Qt's event loop, so sockets and timers living in the test's own process keep
 * working meanwhile.
 */
#include "MailServers.h"

#include "BuildSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace MailServers {
namespace {

constexpr uid_t kMailUid = 65534;
constexpr gid_t kMailGid = 65534;
bool startedHere = false;

QString script() {
    // From the source tree's root: __FILE__ may be relative (a compiler cache rewrites paths).
    return QStringLiteral(MORV_SOURCE_DIR "/tests/integration/servers/mailservers.sh");
}

// Hands the script the same domains and addresses that the address functions below return, so both
// sides work from one set of values.
QProcessEnvironment scriptEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MORV_NETWORK_DOMAIN", BuildSettings::kNetworkDomain);
    environment.insert("MORV_PROXY_DOMAIN", BuildSettings::kProxyDomain);
    environment.insert("MORV_MONITORING_ADDRESS", BuildSettings::kMonitoringAddress);
    environment.insert("MORV_REGIONAL_DOMAIN", BuildSettings::kRegionalDomain);
    environment.insert("MORV_POSTMASTER_ADDRESS", BuildSettings::kPostmasterAddress);
    return environment;
}

bool runScript(const QString& command, QString* output) {
    QProcess process;
    process.setProcessEnvironment(scriptEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/bash"), {script(), command});
    // Waits up to five minutes (300000 ms). A crash is tested apart from the exit code, which
    // means something only after a normal exit.
    const bool finished = process.waitForFinished(300000);
    if (output) *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString mailbox(const char* user) {
    return directory() + "/mail/" + QString::fromLatin1(user);
}

// Lists "cur" before "new", each from oldest to newest: QDir::Time puts the newest first and
// Reversed turns that round. Files still in "tmp" don't count as delivered.
QStringList messageFiles(const char* user) {
    QStringList files;
    for (const char* sub : {"/cur", "/new"}) {
        QDir dir(mailbox(user) + sub);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Time | QDir::Reversed))
            files.append(dir.filePath(name));
    }
    return files;
}

}  // namespace

QString networkAddress(const char* user) {
    return QString::fromLatin1(user) + '@' + QString::fromUtf8(BuildSettings::kNetworkDomain);
}

QString proxyAddress(const char* user) {
    return QString::fromLatin1(user) + '@' + QString::fromUtf8(BuildSettings::kProxyDomain);
}

QString regionalAddress(const char* user) {
    return QString::fromLatin1(user) + '@' + QString::fromUtf8(BuildSettings::kRegionalDomain);
}

QString postmasterAddress() {
    return QString::fromUtf8(BuildSettings::kPostmasterAddress);
}

QString monitoringAddress() {
    return QString::fromUtf8(BuildSettings::kMonitoringAddress);
}

// Unset and empty both select the default. The script inherits the same variable through the
// system environment.
QString directory() {
    const QString dir = qEnvironmentVariable("MORV_MAILSERVERS_DIR");
    return dir.isEmpty() ? QStringLiteral("/tmp/morv-mailservers") : dir;
}

QString postfixLog() {
    return directory() + "/postfix.log";
}
QString dovecotLog() {
    return directory() + "/dovecot.log";
}

bool start(QString* error) {
    if (runScript(QStringLiteral("status"), nullptr)) return true;
    QString output;
    if (!runScript(QStringLiteral("start"), &output)) {
        if (error) *error = output;
        return false;
    }
    startedHere = true;
    return true;
}

void stopIfStarted() {
    if (!startedHere) return;
    runScript(QStringLiteral("stop"), nullptr);
    startedHere = false;
}

QList<QByteArray> messages(const char* user) {
    QList<QByteArray> out;
    for (const QString& path : messageFiles(user)) {
        QFile file(path);
        // A file that can't be opened, for instance because it was moved from "new" to "cur" after
        // the listing, is left out.
        if (file.open(QIODevice::ReadOnly)) out.append(file.readAll());
    }
    return out;
}

// Counts messages that were there before as well, so clear the mailbox first when waiting for new
// ones.
bool waitForMessages(const char* user, int count, int timeoutMs) {
    return waitUntil([&] { return messageFiles(user).size() >= count; }, timeoutMs);
}

void clearMailbox(const char* user) {
    for (const QString& path : messageFiles(user)) QFile::remove(path);
}

// Delivers the Maildir way: the file is written in "tmp" and renamed into "new" only when
// complete, so a reader of "new" doesn't meet half a message. Changing the owner needs the
// matching privilege.
bool putMessage(const char* user, const QByteArray& bytes) {
    const QString name = QUuid::createUuid().toString(QUuid::Id128) + ".test";
    const QString temporary = mailbox(user) + "/tmp/" + name;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
    // Flushes the buffered bytes to disk before the file is handed over.
    file.close();
    // Dovecot reads and moves the file as the mail user.
    if (::chown(QFile::encodeName(temporary).constData(), kMailUid, kMailGid) != 0) return false;
    return QFile::rename(temporary, mailbox(user) + "/new/" + name);
}

// Strips only the unbroken run of trace headers at the top; one that follows another header stays.
// Line ends come back as CRLF, whichever form was delivered.
QByteArray withoutTraceHeaders(const QByteArray& delivered) {
    static const QList<QByteArray> trace = {
        "return-path:", "x-original-to:", "delivered-to:", "received:"};
    QByteArray text = delivered;
    text.replace("\r\n", "\n");
    qsizetype start = 0;
    for (;;) {
        // Sixteen bytes are enough, as the longest name, "x-original-to:", has 14.
        const QByteArray lower = text.mid(start, 16).toLower();
        bool isTrace = false;
        for (const QByteArray& name : trace) isTrace = isTrace || lower.startsWith(name);
        if (!isTrace) break;
        // The header ends at the first line end not followed by a folded continuation.
        qsizetype end = text.indexOf('\n', start);
        // In "Received: a\n\tby b\nSubject: x" the line end at 11 precedes a tab, so the search
        // moves on to 17 and the next header starts at 18.
        while (end >= 0 && end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t'))
            end = text.indexOf('\n', end + 1);
        if (end < 0) return {};
        start = end + 1;
    }
    return text.mid(start).replace("\n", "\r\n");
}

}  // namespace MailServers

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the loop to look at the condition and the clock
    tick.start(10);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0. It runs many times and must bear repeating.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void MailServerEnvironment::SetUp() {
    QString error;
    // A fatal failure here keeps GoogleTest from running the tests. TearDown() still follows, and
    // finds nothing to stop.
    if (!MailServers::start(&error))
        FAIL() << "the mail servers did not start: " << error.toStdString();
}

void MailServerEnvironment::TearDown() {
    MailServers::stopIfStarted();
}
