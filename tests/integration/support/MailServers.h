// The real Postfix and Dovecot of the integration tests (tests/integration/servers/mailservers.sh
// writes their configuration and starts them): their fixed addresses, accounts and mailboxes.
//
// A CTest run starts them once for every integration test (the "mailservers" fixture); a test
// executable run by hand starts them itself through MailServerEnvironment and stops them at its
// end. Tests that use them must be in tests/integration/ (one at a time: RESOURCE_LOCK).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <ostream>

namespace MailServers {

struct Account {
    const char* user;
    const char* password;
};
inline constexpr Account kAlice{"alice", "alice-secret"};
inline constexpr Account kBob{"bob", "bob-secret"};
inline constexpr Account kCarol{"carol", "carol-secret"};
inline constexpr Account kBench{"bench", "bench-secret"};
// Mail for every other name of the network, proxy and regional domains lands in this mailbox.
inline constexpr Account kOthers{"others", "others-secret"};
// Mail for the monitoring address lands in this mailbox.
inline constexpr Account kMonitoring{"monitoring", "monitoring-secret"};
// Mail for the postmaster address lands in this mailbox.
inline constexpr Account kPostmaster{"postmaster", "postmaster-secret"};
// RCPT TO this name of the network or the regional domain is refused with 550.
inline constexpr const char* kRefusedMailbox = "refused";

inline constexpr quint16 kSmtpPort = 25;         // no STARTTLS; AUTH offered
inline constexpr quint16 kSubmissionPort = 587;  // STARTTLS; AUTH only after it
inline constexpr quint16 kPop3Port = 110;
// The servers (their certificate names localhost and 127.0.0.1).
inline constexpr const char* kHost = "127.0.0.1";
// Dovecot without STLS.
inline constexpr const char* kPlainPop3Host = "127.0.0.3";
// Postfix (25) and Dovecot (110) with a certificate from an authority nobody trusts.
inline constexpr const char* kUntrustedHost = "127.0.0.4";
// Postfix (25) and Dovecot (110) with a trusted certificate for another host name.
inline constexpr const char* kWrongNameHost = "127.0.0.5";
// Postfix (25) that takes no message over kSmallSizeLimit bytes, and says so (SIZE).
inline constexpr const char* kSmallSizeHost = "127.0.0.6";
inline constexpr qint64 kSmallSizeLimit = 100000;

// account@network domain (BuildSettings).
QString networkAddress(const char* user);
QString proxyAddress(const char* user);
QString regionalAddress(const char* user);
QString postmasterAddress();
QString monitoringAddress();

// Starts the servers unless they already run; false (and why) when they cannot be started.
bool start(QString* error);
// Stops them when start() started them.
void stopIfStarted();
QString directory();
// The files of Postfix and Dovecot's logs.
QString postfixLog();
QString dovecotLog();

// The messages of a mailbox (as stored: LF line ends), oldest first.
QList<QByteArray> messages(const char* user);
// Waits (running the event loop) until the mailbox holds at least count messages.
bool waitForMessages(const char* user, int count, int timeoutMs = 20000);
void clearMailbox(const char* user);
// Drops a message straight into the mailbox, as a delivery would.
bool putMessage(const char* user, const QByteArray& bytes);

// The message without the trace headers that delivery puts in front of it (Return-Path,
// X-Original-To, Delivered-To, Received), with CR LF line ends: what was sent, byte for byte.
QByteArray withoutTraceHeaders(const QByteArray& delivered);

}  // namespace MailServers

// Readable QString values in gtest messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

class MailServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};
