// The reception road: the transfer controller's POP3 handlers, which fetch the mailbox from the
// highest message number down, one message at a time, and the run they drive.
#pragma once

#include "app/MissingFolderNotice.h"
#include "app/OncePerDayLines.h"
#include "app/TransferPipelines.h"
#include "incoming/ReceptionRun.h"

class GatewayLog;
class Pop3Client;
class RoadHost;

class IncomingPipeline : public ReceptionPipeline {
public:
    // pop3: the POP3 client the road fetches the mailbox with.
    IncomingPipeline(RoadHost& host, Pop3Client& pop3);

    ReceptionRun& run() { return run_; }

    void RXProcess() override;
    void TCPSocket2_ConnectionEstablished() override;
    void TCPSocket2_Disconnected() override;
    void TCPSocket2_MessageCount(int count) override;
    void TCPSocket2_MessageDeleted(int messageNumber) override;
    void TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail) override;
    void TCPSocket2_MessageTooLarge(int messageNumber, qint64 bytes) override;
    void TCPSocket2_MessageLineTooLong(int messageNumber, qint64 bytes) override;
    void TCPSocket2_ServerError(int code, const QString& serverText, int messageNumber) override;
    void TCPSocket2_LoginSuccessful() override;
    void TCPSocket2_UniqueIdList(const QMap<int, QByteArray>& ids) override;
    void TCPSocket2_UniqueIdsRefused(const QString& serverText) override;
    void TCPSocket2_MessageSizes(const QMap<int, qint64>& sizes) override;
    void TCPSocket2_UniqueIdsUnreadable(const QString& why) override;
    void TCPSocket2_MessageSizesUnreadable(const QString& why) override;

private:
    // False, after a log line the first time, while the reception folder is set but missing.
    bool receptionFolderThere(const QString& folder);

    RoadHost& host_;
    GatewayLog& log_;
    Pop3Client& pop3_;
    ReceptionRun run_;
    MissingFolderNotice missingFolder_;
    OncePerDayLines folderLines_;
};
