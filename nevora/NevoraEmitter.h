// The emitter of a Nevora mail: the mailbox its route gives ("postmaster" without a route), shown
// on line 11 of the pre-header, and the Reply-To parameter that tells the receiving gateway where
// answers go.
#pragma once

#include <QByteArray>

#include "nevora/RoutesFile.h"

struct NevoraEmitter {
    QByteArray mailbox;
    // "#REPLYTOBEGIN#" mailbox[.nevora]@network "#REPLYTOEND#", or empty for no usable mailbox.
    QByteArray replyToParam;
    // Whether a route names the emitter; without one the mail carries no address for answers.
    bool routed = false;

    static NevoraEmitter resolve(const QByteArray& id, const RoutesFile& routes,
                                 const NevoraDomains& domains, const QString& idText = {});
};
