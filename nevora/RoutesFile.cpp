#include "nevora/RoutesFile.h"

#include "app/ByteOrderMark.h"
#include "app/TextCompare.h"
#include "app/WholeFile.h"

namespace {

QList<QByteArray> lines(QByteArray bytes) {
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return bytes.split('\n');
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
    return parse(*bytes);
}

RoutesFile RoutesFile::parse(const QByteArray& bytes) {
    QByteArray text = bytes;
    ByteOrderMark::removeUtf8(text);
    RoutesFile file;
    for (const QByteArray& line : lines(text)) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3) continue;
        file.routes_ << NevoraRoute{fields[0], fields[1],
                                    TextCompare::equalsIgnoringAsciiCase(fields[2], "out")};
    }
    return file;
}

std::optional<NevoraRoute> RoutesFile::byId(const QByteArray& id) const {
    for (const NevoraRoute& route : routes_) {
        if (TextCompare::equalsIgnoringAsciiCase(route.id, id)) return route;
    }
    return std::nullopt;
}

std::optional<NevoraRoute> RoutesFile::byMailbox(const QByteArray& name) const {
    for (const NevoraRoute& route : routes_) {
        if (TextCompare::equalsIgnoringAsciiCase(route.mailbox, name)) return route;
    }
    return std::nullopt;
}

NevoraDestination RoutesFile::destination(const QByteArray& id,
                                          const NevoraDomains& domains) const {
    const std::optional<NevoraRoute> route = byId(id);
    if (!route) return {domains.postmaster, true, false};
    return {route->address(domains), route->isOut, true};
}

QByteArray RoutesFile::idOf(const QByteArray& mailbox) const {
    const std::optional<NevoraRoute> route = byMailbox(mailbox);
    return route ? route->id : QByteArray();
}
