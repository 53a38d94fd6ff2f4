// The sent-count report: one HTTP form post at a time to the monitoring service. The count a
// report carries is taken off the pending count only when the service answered 2xx, so a report
// that does not arrive is carried again by the next one and no file is counted twice.
#pragma once

#include <QByteArray>
#include <QDateTime>

#include "HttpFormPost.h"

class SentCountReport : public QObject {
    Q_OBJECT

public:
    SentCountReport();

    bool inFlight() const { return post_.isRunning(); }
    // Posts the report of count files; a 2xx answer advances the reported count by count.
    // Nothing is posted (false) while an earlier report is still in flight.
    bool send(const QByteArray& address, const QByteArray& site, const QDateTime& at, qint32 count);
    static QByteArray xml(qint32 count);
    // The files that delivered reports have counted since start-up.
    qint32 foldsentcount() const { return foldsentcount_; }

private:
    HttpFormPost post_;
    qint32 carried_ = 0;
    qint32 foldsentcount_ = 0;
};
