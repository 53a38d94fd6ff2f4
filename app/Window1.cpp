#include "app/Window1.h"

#include "Pop3Client.h"
#include "SmtpClient.h"
#include "app/App.h"
#include "app/TransferPipelines.h"
#include "app/TransferStatus.h"

Window1::Window1(TransferStatus& status)
    : smtp_(std::make_unique<SmtpClient>()), pop3_(std::make_unique<Pop3Client>()) {
    connectClients();
    followStatus(status);
    // A quit during a hand-over waits for the mail's outcome.
    if (hasApp()) theApp().addQuitWait([this] { return emission_ && emission_->mailInFlight(); });
}

Window1::~Window1() = default;

void Window1::setPipelines(std::unique_ptr<EmissionPipeline> emission,
                           std::unique_ptr<ReceptionPipeline> reception) {
    emission_ = std::move(emission);
    reception_ = std::move(reception);
}

SmtpClient& Window1::TCPSocket1() {
    return *smtp_;
}
Pop3Client& Window1::TCPSocket2() {
    return *pop3_;
}

// Every event of the two clients that has a handler; the others are not listened to.
void Window1::connectClients() {
    SmtpClient* smtp = smtp_.get();
    connect(smtp, &SmtpClient::MessageSent, this, &Window1::TCPSocket1_MessageSent);
    connect(smtp, &SmtpClient::Error, this, &Window1::TCPSocket1_Error);
    connect(smtp, &SmtpClient::MailSent, this, &Window1::TCPSocket1_MailSent);
    connect(smtp, &SmtpClient::ServerError, this, &Window1::TCPSocket1_ServerError);
    connect(smtp, &SmtpClient::ConnectionEstablished, this,
            &Window1::TCPSocket1_ConnectionEstablished);
    connect(smtp, &SmtpClient::SessionReady, this, &Window1::TCPSocket1_SessionReady);

    Pop3Client* pop3 = pop3_.get();
    connect(pop3, &Pop3Client::ConnectionEstablished, this,
            &Window1::TCPSocket2_ConnectionEstablished);
    connect(pop3, &Pop3Client::Disconnected, this, &Window1::TCPSocket2_Disconnected);
    connect(pop3, &Pop3Client::MessageCount, this, &Window1::TCPSocket2_MessageCount);
    connect(pop3, &Pop3Client::MessageDeleted, this, &Window1::TCPSocket2_MessageDeleted);
    connect(pop3, &Pop3Client::MessageReceived, this, &Window1::TCPSocket2_MessageReceived);
    connect(pop3, &Pop3Client::MessageTooLarge, this, &Window1::TCPSocket2_MessageTooLarge);
    connect(pop3, &Pop3Client::MessageLineTooLong, this, &Window1::TCPSocket2_MessageLineTooLong);
    connect(pop3, &Pop3Client::ServerError, this, &Window1::TCPSocket2_ServerError);
    connect(pop3, &Pop3Client::LoginSuccessful, this, &Window1::TCPSocket2_LoginSuccessful);
    connect(pop3, &Pop3Client::UniqueIdList, this, &Window1::TCPSocket2_UniqueIdList);
    connect(pop3, &Pop3Client::UniqueIdsRefused, this, &Window1::TCPSocket2_UniqueIdsRefused);
    connect(pop3, &Pop3Client::MessageSizes, this, &Window1::TCPSocket2_MessageSizes);
    connect(pop3, &Pop3Client::UniqueIdsUnreadable, this, &Window1::TCPSocket2_UniqueIdsUnreadable);
    connect(pop3, &Pop3Client::MessageSizesUnreadable, this,
            &Window1::TCPSocket2_MessageSizesUnreadable);
}

// The labels show the counts and the start times as the roads report them.
void Window1::followStatus(TransferStatus& status) {
    connect(&status, &TransferStatus::sentCountChanged, this,
            [this](qint32 count) { sentCount_.setText(QString::number(count)); });
    connect(&status, &TransferStatus::receiveCountChanged, this,
            [this](qint32 count) { receiveCount_.setText(QString::number(count)); });
    connect(&status, &TransferStatus::lastSendChanged, this,
            [this](const QString& time) { sentLast_.setText(time); });
    connect(&status, &TransferStatus::lastReceiveChanged, this,
            [this](const QString& time) { receiveLast_.setText(time); });
}

void Window1::PushButton1_Action() {
    theApp().LancerEmission();
}
void Window1::PushButton2_Action() {
    theApp().LancerReception();
}
void Window1::checkboxdebug_Action(bool checked) {
    theApp().settings().fdebug = checked;
}

bool Window1::_FileQuit_Action() {
    theApp().Quit();
    return true;
}

// ---- The emission road ----

void Window1::TXProcess() {
    if (emission_) emission_->TXProcess();
}
void Window1::sendnextone() {
    if (emission_) emission_->sendnextone();
}
void Window1::SendNextOneNormal() {
    if (emission_) emission_->SendNextOneNormal();
}
void Window1::SendNextOneNevora() {
    if (emission_) emission_->SendNextOneNevora();
}
void Window1::calcul() {
    if (emission_) emission_->calcul();
}
QByteArray Window1::ProcessPreentete(const QByteArray& text, QByteArray& first,
                                     QByteArray& second) const {
    return emission_ ? emission_->ProcessPreentete(text, first, second) : text;
}
QByteArray Window1::keyfromligne11ifneeded(const QByteArray& text) const {
    return emission_ ? emission_->keyfromligne11ifneeded(text) : QByteArray();
}
void Window1::stopStalledEmission() {
    if (emission_) emission_->stopIfStalled();
}
void Window1::sendStepTick() {
    if (emission_) emission_->sendStepTick();
}
void Window1::TCPSocket1_MessageSent(const MailMessage& mail) {
    if (emission_) emission_->TCPSocket1_MessageSent(mail);
}
void Window1::TCPSocket1_Error(int code) {
    if (emission_) emission_->TCPSocket1_Error(code);
}
void Window1::TCPSocket1_MailSent() {
    if (emission_) emission_->TCPSocket1_MailSent();
}
void Window1::TCPSocket1_ServerError(int code, const QString& serverText, const MailMessage& mail) {
    if (emission_) emission_->TCPSocket1_ServerError(code, serverText, mail);
}
void Window1::TCPSocket1_ConnectionEstablished(const QString& greeting) {
    if (emission_) emission_->TCPSocket1_ConnectionEstablished(greeting);
}
void Window1::TCPSocket1_SessionReady() {
    if (emission_) emission_->TCPSocket1_SessionReady();
}

// ---- The reception road ----

void Window1::RXProcess() {
    if (reception_) reception_->RXProcess();
}
void Window1::TCPSocket2_ConnectionEstablished() {
    if (reception_) reception_->TCPSocket2_ConnectionEstablished();
}
void Window1::TCPSocket2_Disconnected() {
    if (reception_) reception_->TCPSocket2_Disconnected();
}
void Window1::TCPSocket2_MessageCount(int count) {
    if (reception_) reception_->TCPSocket2_MessageCount(count);
}
void Window1::TCPSocket2_MessageDeleted(int messageNumber) {
    if (reception_) reception_->TCPSocket2_MessageDeleted(messageNumber);
}
void Window1::TCPSocket2_MessageReceived(int messageNumber, const MailMessage& mail) {
    if (reception_) reception_->TCPSocket2_MessageReceived(messageNumber, mail);
}
void Window1::TCPSocket2_MessageTooLarge(int messageNumber, qint64 bytes) {
    if (reception_) reception_->TCPSocket2_MessageTooLarge(messageNumber, bytes);
}
void Window1::TCPSocket2_MessageLineTooLong(int messageNumber, qint64 bytes) {
    if (reception_) reception_->TCPSocket2_MessageLineTooLong(messageNumber, bytes);
}
void Window1::TCPSocket2_ServerError(int code, const QString& serverText, int messageNumber) {
    if (reception_) reception_->TCPSocket2_ServerError(code, serverText, messageNumber);
}
void Window1::TCPSocket2_LoginSuccessful() {
    if (reception_) reception_->TCPSocket2_LoginSuccessful();
}
void Window1::TCPSocket2_UniqueIdList(const QMap<int, QByteArray>& ids) {
    if (reception_) reception_->TCPSocket2_UniqueIdList(ids);
}
void Window1::TCPSocket2_UniqueIdsRefused(const QString& serverText) {
    if (reception_) reception_->TCPSocket2_UniqueIdsRefused(serverText);
}
void Window1::TCPSocket2_MessageSizes(const QMap<int, qint64>& sizes) {
    if (reception_) reception_->TCPSocket2_MessageSizes(sizes);
}
void Window1::TCPSocket2_UniqueIdsUnreadable(const QString& why) {
    if (reception_) reception_->TCPSocket2_UniqueIdsUnreadable(why);
}
void Window1::TCPSocket2_MessageSizesUnreadable(const QString& why) {
    if (reception_) reception_->TCPSocket2_MessageSizesUnreadable(why);
}

Window1& theWindow1() {
    return theApp().window1();
}
