// One received message: stamped, then answered as a monitoring request, or handed to the Nevora
// reception in the Nevora mode, or unpacked and decrypted into the reception folder. Its files
// are written hidden, then (recorded as pending under the message's unique id, or its bytes when
// the server gives none) renamed into place together, then the message is recorded done: only
// then may it leave the server.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "MailMessage.h"
#include "app/KeyFolderReadable.h"
#include "incoming/DeliveryRecord.h"

class ReceptionRun;
class RoadHost;
struct GatewaySettings;
struct ReceivedMessage;

class MessageIntake {
public:
    // record: the delivery record of the run (stamps of pending messages are not reused), and
    // key, the message's place in it (its unique id, or its bytes).
    MessageIntake(ReceptionRun& run, const MailMessage& mail, DeliveryRecord* record = nullptr,
                  std::optional<DeliveryRecord::Key> key = std::nullopt);

    // True when the message may be deleted on the server. The message is handled with the
    // settings as they stand when it begins.
    bool handle();

    // Completes a message recorded as pending by an interrupted run: the renames still to do,
    // its log lines and count, then done. False (logged) when it cannot be completed yet.
    static bool finishPending(ReceptionRun& run, DeliveryRecord& record,
                              const DeliveryRecord::Key& key);

private:
    QString takeStamp(const GatewaySettings& settings, const QByteArray& replyTo);
    void ordinary(ReceivedMessage& message);
    bool deliver(ReceivedMessage& message);
    bool deliverUnrecorded(ReceivedMessage& message, const DeliveryRecord::Entry& entry);
    bool giveUp(ReceivedMessage& message, const QByteArray& why);
    // The digest of the message's bytes, made once.
    const QByteArray& digestOfMail();
    std::optional<KeyFolderReadable::Fault> lastingKeyFault();
    std::optional<QByteArray> lastingWriteCause();

    ReceptionRun& run_;
    RoadHost& host_;
    const MailMessage& mail_;
    DeliveryRecord* record_;
    std::optional<DeliveryRecord::Key> key_;
    QByteArray digest_;
};
