// Publishes one received Nevora message into the reception folder: its clear text as id + ".txt"
// and its connector XML as "C_" + id + ".xml", the XML's id drawn after the text's. Both are
// written hidden and made durable first, then renamed into place, the text first, so a polling
// program never sees a half-written file nor an XML whose text is missing. An existing file is
// never replaced: an id whose name is taken draws the next one, a bounded number of times. When
// the XML cannot be written the text is removed again.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "nevora/ConnectorXml.h"

struct ConnectorPublication {
    QString textName;  // n.txt
    QString xmlName;   // C_m.xml
};

class ConnectorPublisher {
public:
    // The next unique identifier, or nothing when the counter cannot be used.
    using NextId = std::function<std::optional<QString>()>;
    // Identifiers drawn for one name before the publication gives up.
    static constexpr int kMaxDraws = 100;

    ConnectorPublisher(QString receptionFolder, NextId nextId);

    // values: everything but the message id and the documents, which the publication fills.
    // Nothing, with why set, when nothing was published.
    std::optional<ConnectorPublication> publish(const QByteArray& text, ConnectorXmlValues values,
                                                QString& why);

private:
    std::optional<QString> freeId(const QString& prefix, const QString& suffix, QString& why);
    QString path(const QString& name) const;

    QString folder_;
    NextId nextId_;
};
