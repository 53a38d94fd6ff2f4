#include "nevora/ListedDocuments.h"

#include <optional>

#include "app/WholeFile.h"
#include "nevora/DescriptionScan.h"
#include "nevora/MessageDescription.h"
#include "nevora/XmlElementReader.h"

namespace {

using Block = MessageDescription::DocumentList::Block;

// Whether a text without a document block may yet get one: a text being written stops before its
// end, which a whole XML document marks with the close of its first element.
bool mayGetABlock(const QByteArray& text, bool young) {
    return young && !XmlElementReader::closesItsFirstElement(text);
}

}  // namespace

ListedDocuments ListedDocuments::of(const QList<FolderEntry>& entries, const QDateTime& now) {
    ListedDocuments listed;
    for (const FolderEntry& entry : entries) {
        if (!DescriptionScan::isDescription(entry)) continue;
        Description d{entry.path, {}, true, !DescriptionScan::isReady(entry, now)};
        if (const std::optional<QByteArray> text = WholeFile::read(entry.path)) {
            const MessageDescription::DocumentList list = MessageDescription::documentList(*text);
            d.names = QSet<QByteArray>(list.names.cbegin(), list.names.cend());
            d.cannotTell = list.block == Block::Cut ||
                           (list.block == Block::Absent && mayGetABlock(*text, d.young));
        }
        listed.descriptions_ << std::move(d);
    }
    return listed;
}

bool ListedDocuments::listedByAnother(const QByteArray& name, const QByteArray& path) const {
    for (const Description& d : descriptions_)
        if (d.path != path && d.names.contains(name)) return true;
    return false;
}

bool ListedDocuments::anotherCannotTell(const QByteArray& path) const {
    for (const Description& d : descriptions_)
        if (d.path != path && d.cannotTell) return true;
    return false;
}

bool ListedDocuments::anotherMayStillBeWritten(const QByteArray& path) const {
    for (const Description& d : descriptions_)
        if (d.path != path && d.cannotTell && d.young) return true;
    return false;
}
