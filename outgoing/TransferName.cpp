#include "outgoing/TransferName.h"

#include "app/TextHelpers.h"

QString TransferName::extensionOf(const QString& displayName) {
    const qsizetype dot = displayName.lastIndexOf(u'.');
    const QString tail = displayName.mid(dot + 1);
    return tail.isEmpty() ? QString() : '.' + tail;
}

QString TransferName::make(const QDateTime& at, qint32 serial, const QString& displayName) {
    const QDate d = at.date();
    const QTime t = at.time();
    return TextHelpers::mystr(d.year()) + TextHelpers::mystr(d.month()) +
           TextHelpers::mystr(d.day()) + '-' + TextHelpers::mystr(t.hour()) +
           TextHelpers::mystr(t.minute()) + TextHelpers::mystr(t.second()) + '-' +
           QString::number(serial) + extensionOf(displayName);
}
