// The emission road: the batch, its send steps, the SMTP client's events that close a step, the
// scheduler's ticks and the sent-count report.
#pragma once

#include <memory>
#include <optional>

#include <QSet>

#include "app/OncePerDayLines.h"
#include "app/TransferPipelines.h"
#include "nevora/CopiedDocuments.h"
#include "nevora/MailedDocuments.h"
#include "nevora/NevoraArchive.h"
#include "nevora/NevoraEmissionNotices.h"
#include "nevora/NevoraMailRecord.h"
#include "nevora/SeenUnchanged.h"
#include "nevora/WatchedRoot.h"
#include "outgoing/EmissionState.h"
#include "outgoing/KeptMails.h"
#include "outgoing/OutgoingMailRecord.h"

class GatewayLog;
class RoadHost;
class SmtpClient;
struct GatewaySettings;

class OutgoingPipeline : public EmissionPipeline {
public:
    // smtp: the SMTP client the road hands its mails to.
    OutgoingPipeline(RoadHost& host, SmtpClient& smtp);
    ~OutgoingPipeline() override;

    // The emission state of a road made here (tests and tools).
    static EmissionState& stateOf(EmissionPipeline* road);
    EmissionState& state() { return state_; }
    // What the Nevora steps have seen of the emission root (tests and tools).
    static SeenUnchanged& nevoraSeenOf(EmissionPipeline* road);

    void TXProcess() override;
    void sendnextone() override;
    void SendNextOneNormal() override;
    void SendNextOneNevora() override;
    void calcul() override;
    QByteArray ProcessPreentete(const QByteArray& text, QByteArray& first,
                                QByteArray& second) const override;
    QByteArray keyfromligne11ifneeded(const QByteArray& text) const override;

    void TCPSocket1_MessageSent(const MailMessage& mail) override;
    void TCPSocket1_Error(int code) override;
    void TCPSocket1_MailSent() override;
    void TCPSocket1_ServerError(int code, const QString& serverText,
                                const MailMessage& mail) override;
    void TCPSocket1_ConnectionEstablished(const QString& greeting) override;
    void TCPSocket1_SessionReady() override;

    bool mailInFlight() const override { return state_.mailInFlight(); }
    void stopIfStalled() override;
    void sendStepTick() override;

private:
    // The SMTP client's server, port and account for the step's mail.
    void configureClient(const GatewaySettings& settings);
    // Queues the step's mail, lowers the flags that track it and starts the send.
    void handOver(KeptMails::Kept&& mail, const FolderEntry& file, const QDateTime& stepDate);
    // What this batch knows of the size limit the server of settings advertises.
    SizeRefusals::ServerLimit serverLimit(const GatewaySettings& settings) const;
    // Whether a mail may be built for file now: only on a session through its login. Otherwise
    // file is the one the step waits with (and the failure's log lines name).
    bool serverReachedFor(const FolderEntry& file);
    // The step waits for the server: a session is asked for, and the step is taken again once
    // it is ready (TCPSocket1_SessionReady).
    void reachServer();
    // A session of this batch reached the server: its size limit is known for the batch.
    void serverTold();
    // What follows a step that handed nothing over: the batch is over, or waits for the server.
    void stepEnded(bool awaitsServer);
    // The batch ends where it stands: no further step builds a mail in it.
    void endBatch();
    // No batch is under way any more: the flag goes down.
    void batchOver();
    // Whether a step may take from the emission folder: this program holds its Documents lock
    // and the folder (RoadHost); checked before each step.
    bool holdEmissionFolder();
    // The mail in flight did not go: it is kept for the next step that reaches its file (past
    // the cap it is not, said once).
    void keepInFlight();
    // Whether the server's refusal of mail says it is too big for it, for good.
    bool saysTooBig(int code, const QString& serverText, const MailMessage& mail) const;
    // The mail in flight was refused for its size for good: what it carried is remembered with
    // its content, and the mail is not kept.
    void rememberRefusedForSize();
    void archiveSentFile(const OutgoingMailRecord& record, const GatewaySettings& settings);
    void archiveNevoraMail(const NevoraOutgoingMail& mail, const GatewaySettings& settings);
    // A document a mailed description listed, found where a description would be: it waits for
    // a description that lists it, said once as it stands.
    bool waitsForItsDescription(const FolderEntry& file);
    MailedDocuments& mailedDocuments();
    // Notes the documents of a mailed description that are still in the emission folder.
    void rememberMailed(const QList<QByteArray>& documents);
    // A file that changed since its mail read it stays for the next batch, said once.
    void leaveChanged(const QByteArray& path);
    // Finishes the Nevora archive that a stopped program left under way.
    void finishPendingArchive(const GatewaySettings& settings);
    // Archives what a Nevora mail carried; a description left behind is held. listRoot: what
    // the descriptions list is to be read again first.
    void moveNevoraFiles(const NevoraArchive::Plan& plan, const GatewaySettings& settings,
                         bool listRoot);
    // Brings what the descriptions list up to date with the emission folder of description as
    // it stands: the batch's listing, with the files landed since and without those gone, each
    // description changed since read again.
    void listRootAsItStands(const QByteArray& description);
    // The batch's listing of the Nevora emission root, made at its first need.
    QList<FolderEntry>& nevoraListing(const QByteArray& root);
    // The record of documents copied while a description could not tell yet, a damaged one said
    // once a run (it then holds none).
    CopiedDocuments loadCopiedDocuments();
    void copiedDocumentsNotSaved(const QString& why);
    // Removes the documents of that record that no description lists or may list any more.
    void settleCopiedDocuments(const GatewaySettings& settings);
    double secondsSinceProgress();
    // Holds a file that retrying cannot help, logging what keeps the record from taking it.
    void holdFile(const FolderEntry& file, const QByteArray& reason,
                  const QList<QByteArray>& alongWith = {},
                  const std::optional<FileVersion>& version = {});

    RoadHost& host_;
    GatewayLog& log_;
    SmtpClient& smtp_;
    EmissionState state_;
    // The mail in flight as it was handed over, with what it carries for the archive (the
    // ordinary document or the Nevora message), and the file that the outcome's log lines name.
    std::optional<KeptMails::Kept> inFlight_;
    FolderEntry inFlightFile_;
    // What the Nevora steps of this run have said already.
    NevoraEmissionNotices nevoraNotices_;
    // What the Nevora steps and the archive know of the emission root: how long each file has
    // been seen unchanged (a Nevora file is ready once seen so for the wait) and what the
    // descriptions list, brought up to date with what changed since the last look.
    WatchedRoot nevoraRoot_;
    // The documents that mailed descriptions listed and that stayed in the emission folder (a
    // correction no mail carried, a failed move): never taken for descriptions of their own, also
    // after a restart. Read at the first need.
    std::optional<MailedDocuments> nevoraMailed_;
    // The batch was ended where it stood (the server away): no tick runs a step until the next
    // batch, in the Nevora mode too.
    bool batchEnded_ = false;
    // What the mail-sent flag said before a step lowered it to wait for the server.
    bool mailsentBeforeReaching_ = false;
    // The server refused the mail in flight for its size, for good, under the limit it
    // advertised then (nothing when it named none).
    bool refusedForSize_ = false;
    std::optional<qint64> refusedUnder_;
    // The server a session of this batch reached ("host:port") and the size limit it advertised:
    // a document refused for its size goes again only to a larger one.
    struct ServerSeen {
        QByteArray server;
        std::optional<qint64> limit;
    };
    std::optional<ServerSeen> serverSeen_;
    // The server's refusals, each said once a day: a mail kept after one goes again at every
    // batch.
    OncePerDayLines refusalLines_;
    // A record of an archive under way that cannot be read is said once a run.
    bool pendingArchiveDamageSaid_ = false;
    // So is a record of copied documents that cannot be read.
    bool copiedDocumentsDamageSaid_ = false;
};
