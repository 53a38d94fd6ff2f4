// The transfer controller: the two mail clients, the labels that follow the transfer status, and
// the handlers of the clients' events and of the controls. It is not a window: the main window
// (ui/MainWindow) shows its labels and forwards its buttons here, and closing that window leaves
// this object and its clients alone. Its handlers forward to the two roads
// (app/TransferPipelines.h), which keep the state of the emission batch and of the reception run;
// the program's wiring makes them with the clients and hands them over, and until then the
// handlers do nothing. The roads never see this object. Exactly one exists, owned by the
// application object for the whole run.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>

#include "MailMessage.h"
#include "app/LabelText.h"

class SmtpClient;
class Pop3Client;
class EmissionPipeline;
class ReceptionPipeline;
class TransferStatus;

class Window1 : public QObject {
    Q_OBJECT

public:
    explicit Window1(TransferStatus& status);
    ~Window1() override;
    Window1(const Window1&) = delete;
    Window1& operator=(const Window1&) = delete;

    // ---- Display controls: they follow the transfer status ----
    LabelText& statictextsentcount() { return sentCount_; }
    LabelText& statictextreceivecount() { return receiveCount_; }
    LabelText& StaticTextSentLast() { return sentLast_; }
    LabelText& StaticTextReceivelast() { return receiveLast_; }

    // ---- Mail clients: always the same two objects ----
    SmtpClient& TCPSocket1();
    Pop3Client& TCPSocket2();

    // ---- Control actions (the main window forwards its buttons and check box) ----
    void PushButton1_Action();
    void PushButton2_Action();
    void checkboxdebug_Action(bool checked);
    // Quit from the file menu: the application object stops everything, then the program ends.
    bool _FileQuit_Action();

    // ---- SMTP client events ----
    void TCPSocket1_MessageSent(const MailMessage& mail);
    void TCPSocket1_Error(int code);
    void TCPSocket1_MailSent();
    void TCPSocket1_ServerError(int code, const QString& serverText, const MailMessage& mail);
    void TCPSocket1_ConnectionEstablished(const QString& greeting);
    void TCPSocket1_SessionReady();

    // ---- POP3 client events ----
    void TCPSocket2_ConnectionEstablished();
    void TCPSocket2_Disconnected();
    void TCPSocket2_MessageCount(int count);
    void TCPSocket2_MessageDeleted(int messageNumber);
    void TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail);
    void TCPSocket2_MessageTooLarge(int messageNumber, qint64 bytes);
    void TCPSocket2_MessageLineTooLong(int messageNumber, qint64 bytes);
    void TCPSocket2_ServerError(int code, const QString& serverText, int messageNumber);
    void TCPSocket2_LoginSuccessful();
    void TCPSocket2_UniqueIdList(const QMap<int, QByteArray>& ids);
    void TCPSocket2_UniqueIdsRefused(const QString& serverText);
    void TCPSocket2_MessageSizes(const QMap<int, qint64>& sizes);
    void TCPSocket2_UniqueIdsUnreadable(const QString& why);
    void TCPSocket2_MessageSizesUnreadable(const QString& why);

    // ---- Emission batch, reception run, sent-count report ----
    void sendnextone();
    void TXProcess();
    void RXProcess();
    void calcul();

    // ---- Outgoing pipeline: send steps and the HPRIM text operations ----
    void SendNextOneNormal();
    void SendNextOneNevora();
    QByteArray ProcessPreentete(const QByteArray& text, QByteArray& first,
                                QByteArray& second) const;
    QByteArray keyfromligne11ifneeded(const QByteArray& text) const;

    // ---- The two roads, handed over by the program's wiring ----
    void setPipelines(std::unique_ptr<EmissionPipeline> emission,
                      std::unique_ptr<ReceptionPipeline> reception);
    EmissionPipeline* emissionPipeline() { return emission_.get(); }
    ReceptionPipeline* receptionPipeline() { return reception_.get(); }
    // The scheduler's ticks, passed to the emission road.
    void stopStalledEmission();
    void sendStepTick();

private:
    void connectClients();
    void followStatus(TransferStatus& status);

    LabelText sentCount_{QStringLiteral("0")};
    LabelText receiveCount_{QStringLiteral("0")};
    LabelText sentLast_;
    LabelText receiveLast_;
    std::unique_ptr<SmtpClient> smtp_;
    std::unique_ptr<Pop3Client> pop3_;
    std::unique_ptr<EmissionPipeline> emission_;
    std::unique_ptr<ReceptionPipeline> reception_;
};

// The one transfer controller of the program (the application object's).
Window1& theWindow1();
