#include "incoming/ReceptionNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "SafeName.h"
#include "app/App.h"

QString ReceptionNames::stamp(const QDateTime& connectedAt, qint32 serial) {
    const QDate d = connectedAt.date();
    const QTime t = connectedAt.time();
    return QString::number(d.year()) + App::mystr(d.month()) + App::mystr(d.day()) + '-' +
           App::mystr(t.hour()) + App::mystr(t.minute()) + App::mystr(t.second()) + '-' +
           QString::number(serial);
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

std::optional<QString> ReceptionNames::safeIdentifier(const QByteArray& name) {
    return checked(name, SafeName::Origin::Identifier);
}

bool ReceptionNames::stampInUse(const QString& folder, const QString& stamp) {
    if (folder.isEmpty()) return false;
    if (QFileInfo::exists(QDir(folder).filePath(stamp))) return true;
    QDirIterator it(folder, {stamp + QStringLiteral(".*")},
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return it.hasNext();
}
