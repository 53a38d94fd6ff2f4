// The emission road: the batch, its send steps, the SMTP client's events that close a step, the
// scheduler's ticks and the sent-count report.
#pragma once

#include "app/TransferPipelines.h"
#include "nevora/NevoraEmissionState.h"
#include "outgoing/EmissionState.h"

class App;
class Window1;

class OutgoingPipeline : public EmissionPipeline {
public:
    OutgoingPipeline(App& app, Window1& window);

    // The emission state of the controller's road (tests and tools).
    static EmissionState& stateOf(Window1& window);
    EmissionState& state() { return state_; }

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

    bool mailInFlight() const override { return state_.mailInFlight(); }
    void stopIfStalled() override;
    void sendStepTick() override;

private:
    void archiveSentFile();
    void archiveNevoraMail(const NevoraMailRecord& record);
    double secondsSinceProgress();

    App& app_;
    Window1& w_;
    EmissionState state_;
    NevoraEmissionState nevora_;
};
