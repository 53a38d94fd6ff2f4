/*
 * Turns one route lookup into the emitter's mailbox, its routed flag and the Reply-To parameter
 * derived from that mailbox.
 */
#include "nevora/NevoraEmitter.h"

#include "app/TextCompare.h"

NevoraEmitter NevoraEmitter::resolve(const QByteArray& id, const RoutesFile& routes,
                                     const NevoraDomains& domains, const QString& idText) {
    NevoraEmitter e;
    const NevoraDestination destination = routes.destination(id, domains, idText);
    e.mailbox = destination.mailbox();
    e.routed = destination.routed;
    // Postmaster, in any ASCII case, leaves replyToParam empty; mailbox and routed stay set.
    if (e.mailbox.isEmpty() || TextCompare::equalsIgnoringAsciiCase(e.mailbox, "postmaster"))
        return e;
    // An "in" route's mailbox carries the suffix already.
    const bool suffixed = e.mailbox.toLower().contains(".nevora");
    // Mailbox "abc" on network "net" gives "#REPLYTOBEGIN#abc.nevora@net#REPLYTOEND#";
    // "abc.NEVORA" gets no second suffix.
    e.replyToParam = "#REPLYTOBEGIN#" + e.mailbox + (suffixed ? "" : ".nevora") + '@' +
                     domains.network + "#REPLYTOEND#";
    return e;
}
