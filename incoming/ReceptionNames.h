// The names of what one received message leaves behind.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace ReceptionNames {

// Year, month, day "-" hour, minute, second "-" serial: "20140305-090702-1000".
QString stamp(const QDateTime& connectedAt, qint32 serial);

// The text before the first "@" of a Reply-To value; the whole value without "@".
QByteArray replyToLocalPart(const QString& replyTo);

// A name from a received message made one file-name component, or nothing when refused.
std::optional<QString> safeFileName(const QString& name);
// The sender's folder a Reply-To local part names, or nothing when refused (never a hidden name).
std::optional<QString> senderFolder(const QByteArray& replyToLocalPart);

// prefix + name within the file system's 255 bytes: a long name loses the end of its base name
// (never inside a character), its extension kept when there is room for it.
QString fitted(const QString& prefix, const QString& name);

// The names in their order, each made distinct from the others as the unpacking does for a
// name stored twice: a name given already takes "-2", "-3"... before its extension, the first
// that no other name of the list holds. Names that differ only in case count as one, as they
// are one file on a share that ignores case.
QStringList distinct(const QStringList& names);

// Whether the folder holds an entry named stamp or starting with stamp + ".".
bool stampInUse(const QString& folder, const QString& stamp);

// The same question for the stamps of one date and time, each folder listed once: a session's
// messages are stamped without a listing of the folders per message, which would cost the more
// the more documents wait there.
class StampsInUse {
public:
    // The stamps that start so ("20140305-090702-") are asked next; what was listed goes.
    void reset(const QString& prefix);
    bool inUse(const QString& folder, const QString& stamp);

private:
    QString prefix_;
    QHash<QString, QSet<QString>> byFolder_;
};

}  // namespace ReceptionNames
