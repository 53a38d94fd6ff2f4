// What the handling of one received message shares between its steps, and the failure that no
// step handles: the message then stays on the server.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "MailMessage.h"
#include "app/KeyFolderReadable.h"
#include "incoming/StagedFiles.h"

class MorvellaClass;
class MorvellaPrivateClass;
class RoadHost;
struct GatewaySettings;

// A failure that ends the handling of a message without its deletion on the server (an
// unwritable or unset folder, a name that cannot be created). The text is one log field.
class ReceptionFailure : public std::runtime_error {
public:
    explicit ReceptionFailure(const QByteArray& why) : std::runtime_error(why.toStdString()) {}
};

// A file of the message that could not be written, with the error number of the call that
// failed. A cause that may pass by itself (no space, an input/output error, a share away) makes
// the message wait on the server; one refused for good (ReceivedMessage::refusedForGood: a name
// or a size the file system refuses, or a cause the message has waited a day for) is caught where
// the item is written and takes its own road.
class WriteFailure : public ReceptionFailure {
public:
    WriteFailure(const QByteArray& why, int error) : ReceptionFailure(why), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// The cause a message waits for after a write that failed with this error number (a text of the
// system's, without TAB, kept in the record of the waits).
QByteArray writeWaitCause(int error);

// A decryption that failed while a key the message names could not be read (KeyFolderReadable):
// the message waits on the server for a later run, the key file named.
class KeyUnreadableNow : public ReceptionFailure {
public:
    KeyUnreadableNow(std::int32_t code, KeyFolderReadable::Fault fault);
    const KeyFolderReadable::Fault& fault() const { return fault_; }

private:
    KeyFolderReadable::Fault fault_;
};

// The line that tells of a file or folder of the reception's work that could not be removed.
QByteArray notRemovedLine(const QString& path);
// The line that tells of an item (a log field) that the reception disk refuses for good (why).
QByteArray refusedLine(const QByteArray& item, const QString& why);

struct ReceivedMessage {
    const MailMessage& mail;
    // The settings as they stood when the message's handling began, and the program's services.
    const GatewaySettings& settings;
    RoadHost& host;
    QByteArray body;
    // The base name of every item written for the message.
    QString stamp;
    // The Reply-To local part as received (log lines), and the sub-folder name it gives, empty
    // when there is none or the name was refused.
    QByteArray replyTo;
    QString senderFolder;
    // The reception folder, read once for the message.
    QString root;
    MorvellaClass* library = nullptr;
    MorvellaPrivateClass* privateLibrary = nullptr;
    bool armouredBody = false;
    bool delivered = false;
    // What the message delivers, hidden until the whole message has been handled.
    StagedFiles files;
    // The log lines of its handling, written when its files appear (or when it is given up),
    // so that a message handled again after an interruption is logged once.
    QList<QByteArray> logLines;
    // Those of logLines that tell of files put in place: not written when it is given up.
    QList<QByteArray> publishedOnly;
    // The unreadable key this message has already waited a day for: it waits no longer.
    std::optional<KeyFolderReadable::Fault> lastingKeyFault;
    // The write cause (writeWaitCause) this message has already waited a day for: the same.
    std::optional<QByteArray> lastingWriteCause;
    bool toldLastingWrite = false;

    void log(const QByteArray& line) { logLines.append(line); }
    void logPublished(const QByteArray& line) {
        logLines.append(line);
        publishedOnly.append(line);
    }
    // What is logged when the message is given up.
    QList<QByteArray> linesWhenGivenUp() const;
    // A line written only while debug lines are on.
    void debug(const QByteArray& line);
    // Removes a file or folder of the message's work; one that cannot go is logged.
    void remove(const QString& path);
    // After a decryption with this result: when it failed while one of the keys the message names
    // cannot be read now, the message waits (KeyUnreadableNow), unless it has waited a day for
    // that same key; then the key is named and the failure is the message's own.
    void waitIfKeysUnreadable(std::int32_t code, const QList<QByteArray>& keys);
    // Whether a write that failed with this error number takes the road of an item the disk
    // refuses (the cause told, the message leaves the server) rather than making the message
    // wait: a name or a size the file system refuses for good, or a cause this message has
    // waited a day for (said once).
    bool refusedForGood(int error);
};
