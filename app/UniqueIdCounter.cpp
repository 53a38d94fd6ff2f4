#include "app/UniqueIdCounter.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#include "app/DurableFile.h"

namespace {

constexpr qint64 kFirstBefore = 100;

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// The number at the start of the first line; a fraction is rounded to the nearest whole.
std::optional<qint64> leadingNumber(const QByteArray& line) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?"));
    const auto match = number.match(QString::fromLatin1(line));
    if (!match.hasMatch()) return std::nullopt;
    const double value = match.captured(0).toDouble();
    if (!std::isfinite(value) || std::fabs(value) > 9e15) return std::nullopt;
    return static_cast<qint64>(std::llround(value));
}

}  // namespace

std::optional<qint64> UniqueIdCounter::next(const QString& path, QString* error) {
    qint64 last = kFirstBefore;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("cannot read ") + path);
            return std::nullopt;
        }
        const auto number = leadingNumber(file.readLine(64).trimmed());
        if (!number) {
            setError(error, QStringLiteral("no number in ") + path);
            return std::nullopt;
        }
        last = *number;
    }
    const qint64 id = last + 1;
    QString why;
    if (!DurableFile::write(path, QByteArray::number(id) + '\n', 0600,
                            DurableFile::Existing::Replace, &why)) {
        setError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    return id;
}
