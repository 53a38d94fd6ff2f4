/*
 * Walks the recipients once and fills the addresses and mailboxes side by side, so both keep the
 * same order and a repeated address stays repeated.
 */
#include "nevora/NevoraRecipients.h"

NevoraRecipients NevoraRecipients::resolve(const QList<NevoraRecipient>& recipients,
                                           const RoutesFile& routes, const NevoraDomains& domains) {
    NevoraRecipients r;
    QList<QByteArray> mailboxes;
    for (const NevoraRecipient& recipient : recipients) {
        if (!recipient.mailed()) continue;
        const NevoraDestination destination = routes.destination(recipient.id, domains, recipient.idText);
        if (!destination.routed && !r.unrouted.contains(recipient.id)) r.unrouted << recipient.id;
        if (!destination.isOut) {
            r.passedIn << recipient.id;
            continue;
        }
        mailboxes << destination.mailbox();
        r.addresses << destination.address;
    }
    // Taken before the postmaster is added below: afterwards the addresses are not empty even when
    // no recipient is mailed.
    r.anyMailed = !r.addresses.isEmpty();
    r.list = mailboxes.join(',');
    if (!r.anyMailed) r.addresses << domains.postmaster;
    return r;
}
