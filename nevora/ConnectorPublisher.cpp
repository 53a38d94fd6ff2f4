#include "nevora/ConnectorPublisher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/DurableFile.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kReadableByOthers = 0644;

// A dangling link holds its name as surely as a file does.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The hidden file is in place under its final name; a folder flush that fails after the rename
// leaves it there, and it counts as placed rather than be taken back once readers may see it.
bool place(const QString& hidden, const QString& target, QString& why) {
    return DurableFile::publish(hidden, target, DurableFile::Existing::Keep, &why) ||
           (!QFileInfo::exists(hidden) && QFileInfo::exists(target));
}

}  // namespace

ConnectorPublisher::ConnectorPublisher(QString receptionFolder, NextId nextId)
    : folder_(std::move(receptionFolder)), nextId_(std::move(nextId)) {}

QString ConnectorPublisher::path(const QString& name) const {
    return QDir(folder_).filePath(name);
}

std::optional<QString> ConnectorPublisher::freeId(const QString& prefix, const QString& suffix,
                                                  QString& why) {
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        const std::optional<QString> id = nextId_();
        if (!id) {
            why = u"Compteur d'identifiants inutilisable"_s;
            return std::nullopt;
        }
        if (!taken(path(prefix + *id + suffix))) return id;
    }
    why = u"Aucun identifiant libre après %1 tirages"_s.arg(kMaxDraws);
    return std::nullopt;
}

std::optional<ConnectorPublication> ConnectorPublisher::publish(const QByteArray& text,
                                                                ConnectorXmlValues values,
                                                                QString& why) {
    if (folder_.isEmpty() || !QFileInfo(folder_).isDir()) {
        why = u"Dossier de réception introuvable"_s;
        return std::nullopt;
    }
    const std::optional<QString> textId = freeId({}, u".txt"_s, why);
    if (!textId) return std::nullopt;
    ConnectorPublication names{*textId + u".txt"_s, {}};
    QString hiddenText;
    if (!DurableFile::writeHidden(folder_, names.textName, text, kReadableByOthers, &hiddenText,
                                  &why))
        return std::nullopt;
    const std::optional<QString> xmlId = freeId(u"C_"_s, u".xml"_s, why);
    if (!xmlId) {
        QFile::remove(hiddenText);
        return std::nullopt;
    }
    names.xmlName = u"C_"_s + *xmlId + u".xml"_s;
    values.messageId = *xmlId;
    values.documents = {ConnectorDocument::of(names.textName, folder_)};
    QString hiddenXml;
    if (!DurableFile::writeHidden(folder_, names.xmlName, ConnectorXml::render(values),
                                  kReadableByOthers, &hiddenXml, &why)) {
        QFile::remove(hiddenText);
        return std::nullopt;
    }
    if (!place(hiddenText, path(names.textName), why)) {
        QFile::remove(hiddenText);
        QFile::remove(hiddenXml);
        return std::nullopt;
    }
    if (!place(hiddenXml, path(names.xmlName), why)) {
        QFile::remove(hiddenXml);
        QFile::remove(path(names.textName));
        DurableFile::syncFolder(folder_);
        return std::nullopt;
    }
    return names;
}
