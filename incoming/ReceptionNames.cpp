#include "incoming/ReceptionNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "SafeName.h"
#include "app/TextHelpers.h"

QString ReceptionNames::stamp(const QDateTime& connectedAt, qint32 serial) {
    const QDate d = connectedAt.date();
    const QTime t = connectedAt.time();
    return QString::number(d.year()) + TextHelpers::mystr(d.month()) + TextHelpers::mystr(d.day()) +
           '-' + TextHelpers::mystr(t.hour()) + TextHelpers::mystr(t.minute()) +
           TextHelpers::mystr(t.second()) + '-' + QString::number(serial);
}

QByteArray ReceptionNames::replyToLocalPart(const QString& replyTo) {
    const QByteArray value = replyTo.toUtf8();
    const qsizetype at = value.indexOf('@');
    return at < 0 ? value : value.left(at);
}

namespace {

std::optional<QString> checked(const QByteArray& name, SafeName::Origin origin) {
    const auto safe = SafeName::check(std::string_view(name.constData(), name.size()), origin);
    if (!safe) return std::nullopt;
    return QFile::decodeName(QByteArray::fromStdString(*safe));
}

}  // namespace

std::optional<QString> ReceptionNames::safeFileName(const QString& name) {
    return checked(QFile::encodeName(name), SafeName::Origin::FileName);
}

std::optional<QString> ReceptionNames::senderFolder(const QByteArray& replyToLocalPart) {
    return checked(replyToLocalPart, SafeName::Origin::SenderFolder);
}

namespace {

constexpr qsizetype kMaxNameBytes = 255;
// An extension longer than this is no extension worth keeping whole.
constexpr qsizetype kMaxKeptExtensionBytes = 32;

qsizetype bytesOf(const QString& text) {
    return QFile::encodeName(text).size();
}

// The text cut from its end (never inside a character) to at most bytes.
QString cutTo(QString text, qsizetype bytes) {
    while (!text.isEmpty() && bytesOf(text) > bytes) text.chop(1);
    if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    return text;
}

}  // namespace

QString ReceptionNames::fitted(const QString& prefix, const QString& name) {
    const qsizetype room = kMaxNameBytes - bytesOf(prefix);
    if (bytesOf(name) <= room) return prefix + name;
    const qsizetype dot = name.lastIndexOf('.');
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    if (bytesOf(extension) > kMaxKeptExtensionBytes || bytesOf(extension) >= room)
        return prefix + cutTo(name, room);
    return prefix + cutTo(name.left(dot), room - bytesOf(extension)) + extension;
}

QStringList ReceptionNames::distinct(const QStringList& names) {
    // A numbered copy never takes a name that comes later in the list.
    SafeName::DistinctNames given;
    for (const QString& name : names) given.reserve(name.toUtf8().toStdString());
    QStringList result;
    for (const QString& name : names)
        result << QString::fromStdString(given.give(name.toUtf8().toStdString()));
    return result;
}

bool ReceptionNames::stampInUse(const QString& folder, const QString& stamp) {
    if (folder.isEmpty()) return false;
    if (QFileInfo::exists(QDir(folder).filePath(stamp))) return true;
    QDirIterator it(folder, {stamp + QStringLiteral(".*")},
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return it.hasNext();
}

void ReceptionNames::StampsInUse::reset(const QString& prefix) {
    prefix_ = prefix;
    byFolder_.clear();
}

bool ReceptionNames::StampsInUse::inUse(const QString& folder, const QString& stamp) {
    if (folder.isEmpty()) return false;
    if (prefix_.isEmpty() || !stamp.startsWith(prefix_)) return stampInUse(folder, stamp);
    auto listed = byFolder_.find(folder);
    if (listed == byFolder_.end()) {
        listed = byFolder_.insert(folder, {});
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            if (name.startsWith(prefix_)) listed->insert(name.left(name.indexOf('.')));
        }
    }
    return listed->contains(stamp);
}
