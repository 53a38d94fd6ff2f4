// The two roads as the transfer controller sees them. The controller keeps its handlers and
// forwards each to the road it belongs to; the roads are made and handed over by the program's
// wiring, so that the core names neither.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class MailMessage;

class EmissionPipeline {
public:
    virtual ~EmissionPipeline() = default;

    virtual void TXProcess() = 0;
    virtual void sendnextone() = 0;
    virtual void SendNextOneNormal() = 0;
    virtual void SendNextOneNevora() = 0;
    virtual void calcul() = 0;
    virtual QByteArray ProcessPreentete(const QByteArray& text, QByteArray& first,
                                        QByteArray& second) const = 0;
    virtual QByteArray keyfromligne11ifneeded(const QByteArray& text) const = 0;

    virtual void TCPSocket1_MessageSent(const MailMessage& mail) = 0;
    virtual void TCPSocket1_Error(int code) = 0;
    virtual void TCPSocket1_MailSent() = 0;
    virtual void TCPSocket1_ServerError(int code, const QString& serverText,
                                        const MailMessage& mail) = 0;
    virtual void TCPSocket1_ConnectionEstablished(const QString& greeting) = 0;
    virtual void TCPSocket1_SessionReady() = 0;

    // From the hand-over of a mail to its outcome.
    virtual bool mailInFlight() const = 0;
    // The scheduler's tick while a batch runs: a hand-over that made no progress for too long
    // is cut off.
    virtual void stopIfStalled() = 0;
    // The send-step timer's tick: the next step, when the last one is over.
    virtual void sendStepTick() = 0;
};

class ReceptionPipeline {
public:
    virtual ~ReceptionPipeline() = default;

    virtual void RXProcess() = 0;
    virtual void TCPSocket2_ConnectionEstablished() = 0;
    virtual void TCPSocket2_Disconnected() = 0;
    virtual void TCPSocket2_MessageCount(int count) = 0;
    virtual void TCPSocket2_MessageDeleted(int messageNumber) = 0;
    virtual void TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail) = 0;
    virtual void TCPSocket2_MessageTooLarge(int messageNumber, qint64 bytes) = 0;
    virtual void TCPSocket2_MessageLineTooLong(int messageNumber, qint64 bytes) = 0;
    virtual void TCPSocket2_ServerError(int code, const QString& serverText, int messageNumber) = 0;
    virtual void TCPSocket2_LoginSuccessful() = 0;
    virtual void TCPSocket2_UniqueIdList(const QMap<int, QByteArray>& ids) = 0;
    virtual void TCPSocket2_UniqueIdsRefused(const QString& serverText) = 0;
    virtual void TCPSocket2_MessageSizes(const QMap<int, qint64>& sizes) = 0;
    virtual void TCPSocket2_UniqueIdsUnreadable(const QString& why) = 0;
    virtual void TCPSocket2_MessageSizesUnreadable(const QString& why) = 0;
};
