// What the Nevora reception reads from a received message before it publishes anything: whether
// the body is long enough to hold a message, and the sender and recipient that the decrypted
// message's parameters name. The sender's Reply-To parameter decides whether anything is
// delivered; the recipient's TG parameter loses the network suffix and what follows it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "nevora/ConnectorXml.h"
#include "nevora/RoutesFile.h"

struct NevoraReceived {
    // A body of this many characters or fewer cannot hold a message ("CORPS Inexploitable").
    static constexpr qsizetype kMinimumBody = 100;

    std::optional<QByteArray> replyTo;  // absent: nothing is delivered
    QByteArray tg;                      // empty when absent

    static bool bodyUsable(const QByteArray& body) { return body.size() > kMinimumBody; }

    // From the parameter text the decryption returns beside the clear text.
    static NevoraReceived fromParameters(const QByteArray& parameters);

    // The connector values but the message id and the documents: route ids by reverse lookup
    // (empty without routes), the values read as text.
    ConnectorXmlValues connectorValues(const QString& title, const QDateTime& at,
                                       const std::optional<RoutesFile>& routes) const;
};
