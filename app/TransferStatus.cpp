#include "app/TransferStatus.h"

#include "app/App.h"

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
    return App::mystr(at.hour()) + ':' + App::mystr(at.minute()) + ':' + App::mystr(at.second());
}
