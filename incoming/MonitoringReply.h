// Remote monitoring by mail: a request found in a received body is answered with a MONITORACK
// file in the "Monitoring" sub-folder of the emission folder, which the emission side mails.
// The request is read from its body alone: the message intake keeps whatever else it carries.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class TransferStatus;
struct ReceivedMessage;

namespace MonitoringReply {

// A body of fewer than 10000 bytes that holds "<MONITORREQ><REQID>" (letter case aside).
bool isRequest(const QByteArray& body);

// The reply text: the program's up time and counts from status, the site's key name; every
// value copied from the request is escaped.
QByteArray text(const QByteArray& requestId, const QByteArray& requestTime, const QDateTime& now,
                const TransferStatus& status, const QByteArray& site);

// Logs the request and stages the reply named by the message's stamp when monitoring is
// allowed. Throws ReceptionFailure when the emission folder is unset or the reply cannot be
// written.
void answer(ReceivedMessage& message);

}  // namespace MonitoringReply
