#include "app/TransferStatus.h"

#include "app/TextHelpers.h"

void TransferStatus::setSentCount(qint32 count) {
    fsentcount = count;
    emit sentCountChanged(count);
}

void TransferStatus::setReceiveCount(qint32 count) {
    fReceiveCount = count;
    emit receiveCountChanged(count);
}

void TransferStatus::reset() {
    fSendInProgress = false;
    fReceiveInProgress = false;
    fsentcount = 0;
    fReceiveCount = 0;
}

QString TransferStatus::shown(const QTime& at) {
    return TextHelpers::mystr(at.hour()) + ':' + TextHelpers::mystr(at.minute()) + ':' +
           TextHelpers::mystr(at.second());
}
