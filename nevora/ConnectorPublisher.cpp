/*
 * Chooses names and builds contents in memory; it writes nothing itself. prepare checks the
 * folder, has freeId draw one id for the text and then one for the XML, and renders the XML last
 * because it must name the text file.
 */
#include "nevora/ConnectorPublisher.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// A dangling link holds its name as surely as a file does.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

ConnectorPublisher::ConnectorPublisher(QString receptionFolder, NextId nextId)
    : folder_(std::move(receptionFolder)), nextId_(std::move(nextId)) {}

QString ConnectorPublisher::path(const QString& name) const {
    return QDir(folder_).filePath(name);
}

std::optional<QString> ConnectorPublisher::freeId(const QString& prefix, const QString& suffix,
                                                  QString& why) {
    // A taken name uses up its draw, while a counter that yields nothing ends the search at once.
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        const std::optional<QString> id = nextId_();
        if (!id) {
            why = u"Compteur d'identifiants inutilisable"_s;
            return std::nullopt;
        }
        // The whole name is tested, not the id: with "C_" and ".xml", id 12 is refused only when
        // C_12.xml is there, whatever 12.txt does.
        if (!taken(path(prefix + *id + suffix))) return id;
    }
    why = u"Aucun identifiant libre après %1 tirages"_s.arg(kMaxDraws);
    return std::nullopt;
}

std::optional<QList<ConnectorFile>> ConnectorPublisher::prepare(const QByteArray& text,
                                                                ConnectorXmlValues values,
                                                                QString& why) {
    if (folder_.isEmpty() || !QFileInfo(folder_).isDir()) {
        why = u"Dossier de réception introuvable"_s;
        return std::nullopt;
    }
    const std::optional<QString> textId = freeId({}, u".txt"_s, why);
    if (!textId) return std::nullopt;
    const std::optional<QString> xmlId = freeId(u"C_"_s, u".xml"_s, why);
    if (!xmlId) return std::nullopt;
    const QString textName = *textId + u".txt"_s;
    values.messageId = *xmlId;
    // Replaces any documents the caller had put in values.
    values.documents = {ConnectorDocument::of(textName, folder_)};
    return QList<ConnectorFile>{{textName, text},
                                {u"C_"_s + *xmlId + u".xml"_s, ConnectorXml::render(values)}};
}
