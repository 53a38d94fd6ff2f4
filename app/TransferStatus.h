// Where the two roads stand, as the program and its windows see them: whether a batch or a run is
// in progress, what was sent and received since start-up, and when each last started. The roads
// write it; the scheduler reads the two flags; the main window and the transfer controller's
// labels follow it through its signals.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class TransferStatus : public QObject {
    Q_OBJECT

public:
    bool sendInProgress() const { return fSendInProgress; }
    void setSendInProgress(bool on) { fSendInProgress = on; }
    bool receiveInProgress() const { return fReceiveInProgress; }
    void setReceiveInProgress(bool on) { fReceiveInProgress = on; }

    qint32 sentCount() const { return fsentcount; }
    qint32 receiveCount() const { return fReceiveCount; }
    // One more file sent, one more message delivered.
    void countSent() { setSentCount(fsentcount + 1); }
    void countReceived() { setReceiveCount(fReceiveCount + 1); }
    void setSentCount(qint32 count);
    void setReceiveCount(qint32 count);

    // The start of the program (the monitoring reply's up time).
    const QDateTime& startTime() const { return fStartTime; }
    void setStartTime(const QDateTime& at) { fStartTime = at; }

    // A batch or a run starts now (the time shown as "hh:mm:ss").
    void sendStarted(const QTime& at) { emit lastSendChanged(shown(at)); }
    void receiveStarted(const QTime& at) { emit lastReceiveChanged(shown(at)); }

    // Back to the state of a program that has just started.
    void reset();

signals:
    void sentCountChanged(qint32 count);
    void receiveCountChanged(qint32 count);
    void lastSendChanged(const QString& time);
    void lastReceiveChanged(const QString& time);

private:
    static QString shown(const QTime& at);

    bool fSendInProgress = false;
    bool fReceiveInProgress = false;
    qint32 fsentcount = 0;
    qint32 fReceiveCount = 0;
    QDateTime fStartTime;
};
