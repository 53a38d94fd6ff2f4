// Who a Nevora mail goes to: every recipient of the description that is not of type "A", at the
// address its route gives, in the description's order. An "in" route is not mailed (the network
// reaches such a participant otherwise); an identifier without a route goes to the postmaster.
// A mail with no mailed recipient goes to the postmaster alone, with an empty recipients list.
#pragma once

#include <QByteArray>
#include <QList>

#include "nevora/MessageDescription.h"
#include "nevora/RoutesFile.h"

struct NevoraRecipients {
    QList<QByteArray> addresses;  // the mail's recipients; the postmaster alone when none mailed
    QByteArray list;              // the mailboxes (before "@") joined by ",": line 12, the cipher's
    QList<QByteArray> passedIn;   // identifiers left out because their route is "in"
    QList<QByteArray> unrouted;   // identifiers no route names, mailed to the postmaster; once each
    bool anyMailed = false;

    static NevoraRecipients resolve(const QList<NevoraRecipient>& recipients,
                                    const RoutesFile& routes, const NevoraDomains& domains);
};
