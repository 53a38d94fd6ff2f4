#include "nevora/RoutesFile.h"

#include <algorithm>

#include "app/LineEnds.h"
#include "app/OutsideText.h"
#include "app/TextCompare.h"
#include "app/WholeFile.h"

namespace {

// A field that no description or mailbox could hold: the trace of a file read in the wrong way.
bool readable(const QByteArray& field) {
    return std::none_of(field.begin(), field.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Bytes from outside as the routes file holds its fields: read as every outside text, in UTF-8.
QByteArray asRead(const QByteArray& bytes) {
    return OutsideText::read(bytes, OutsideText::ByteSet::Windows1252).text.toUtf8();
}

}  // namespace

QByteArray NevoraRoute::address(const NevoraDomains& domains) const {
    return (isOut ? mailbox : mailbox + ".nevora") + '@' + domains.regional;
}

QByteArray NevoraDestination::mailbox() const {
    const qsizetype at = address.indexOf('@');
    return at < 0 ? address : address.left(at);
}

std::optional<RoutesFile> RoutesFile::read(const QString& path) {
    const std::optional<QByteArray> bytes = WholeFile::read(path);
    if (!bytes) return std::nullopt;
    RoutesFile file = parse(*bytes);
    // Every participant would go to the postmaster: no better than no file at all.
    if (file.routes_.isEmpty()) return std::nullopt;
    return file;
}

RoutesFile RoutesFile::parse(const QByteArray& bytes) {
    const QByteArray text = asRead(bytes);
    RoutesFile file;
    for (const QByteArray& line : LineEnds::split(text)) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3 || !readable(fields[0]) || !readable(fields[1]) ||
            !readable(fields[2]))
            continue;
        file.routes_ << NevoraRoute{fields[0], fields[1],
                                    TextCompare::equalsIgnoringAsciiCase(fields[2], "out")};
    }
    return file;
}

std::optional<NevoraRoute> RoutesFile::byId(const QByteArray& id) const {
    // A description's identifier is its file's bytes; the routes' are read text: like with like.
    return byIdText(QString::fromUtf8(asRead(id)));
}

std::optional<NevoraRoute> RoutesFile::byIdText(const QString& id) const {
    const QByteArray read = id.toUtf8();
    for (const NevoraRoute& route : routes_) {
        if (TextCompare::equalsIgnoringAsciiCase(route.id, read)) return route;
    }
    return std::nullopt;
}

std::optional<NevoraRoute> RoutesFile::byMailbox(const QByteArray& name) const {
    for (const NevoraRoute& route : routes_) {
        if (TextCompare::equalsIgnoringAsciiCase(route.mailbox, name)) return route;
    }
    return std::nullopt;
}

NevoraDestination RoutesFile::destination(const QByteArray& id, const NevoraDomains& domains,
                                          const QString& idText) const {
    const std::optional<NevoraRoute> route = idText.isNull() ? byId(id) : byIdText(idText);
    if (!route) return {domains.postmaster, true, false};
    return {route->address(domains), route->isOut, true};
}

QByteArray RoutesFile::idOf(const QByteArray& mailbox) const {
    const std::optional<NevoraRoute> route = byMailbox(mailbox);
    return route ? route->id : QByteArray();
}
