// Names and contents of what one received Nevora message puts into the reception folder: its
// clear text as id + ".txt" and its connector XML as "C_" + id + ".xml", the XML's id drawn after
// the text's. The caller stages them hidden and renames them into place in the order given (the
// text first), so a polling program never sees an XML whose text is missing. An existing file is
// never replaced: an id whose name is taken draws the next one, a bounded number of times.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "nevora/ConnectorXml.h"

struct ConnectorFile {
    QString name;
    QByteArray content;
};

class ConnectorPublisher {
public:
    // The next unique identifier, or nothing when the counter cannot be used.
    using NextId = std::function<std::optional<QString>()>;
    // Identifiers drawn for one name before the publication gives up.
    static constexpr int kMaxDraws = 100;

    ConnectorPublisher(QString receptionFolder, NextId nextId);

    // values: everything but the message id and the documents, which are filled here. The text
    // file, then the connector XML; nothing, with why set, when no id could be drawn or the
    // reception folder is not there.
    std::optional<QList<ConnectorFile>> prepare(const QByteArray& text, ConnectorXmlValues values,
                                                QString& why);

private:
    std::optional<QString> freeId(const QString& prefix, const QString& suffix, QString& why);
    QString path(const QString& name) const;

    QString folder_;
    NextId nextId_;
};
