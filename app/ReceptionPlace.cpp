#include "app/ReceptionPlace.h"

#include <QDir>
#include <QFile>

#include "app/DurableFile.h"
#include "app/WholeFile.h"

namespace ReceptionPlace {

namespace {

constexpr qsizetype kMaxBytes = 65536;

QString pathIn(const QString& documents) {
    return QDir(documents).filePath(QString::fromLatin1(kFileName));
}

}  // namespace

std::optional<Place> read(const QString& documents) {
    const QString path = pathIn(documents);
    if (!QFile::exists(path)) return std::nullopt;
    const std::optional<QByteArray> text = WholeFile::head(path, kMaxBytes);
    if (!text) return std::nullopt;
    const qsizetype tab = text->indexOf('\t');
    if (tab < 0) return std::nullopt;
    return Place{QFile::decodeName(text->left(tab)), text->mid(tab + 1)};
}

bool write(const QString& documents, const Place& place, QString* why) {
    return DurableFile::write(pathIn(documents),
                              QFile::encodeName(place.folder) + '\t' + place.fileSystem, 0600,
                              DurableFile::Existing::Replace, why);
}

void forget(const QString& documents) {
    (void)DurableFile::removeTree(pathIn(documents));
}

}  // namespace ReceptionPlace
