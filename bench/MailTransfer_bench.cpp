// Mail transfer through the real Postfix and Dovecot of the integration tests: the program's
// POP3 and SMTP clients next to curl's own pop3 and smtp support, on the same servers in the same
// run. Messages of 50 KiB; TLS (STLS, STARTTLS) and a login as the program uses them.
//
// Needs root, Postfix and Dovecot (scripts/setup.sh); starts the servers through
// tests/integration/servers/mailservers.sh unless they already run, and stops what it started.
// Counters: items_per_second = messages per second; peak_rss_mib = the process's peak resident
// memory after the run (it must not grow with the number of messages: compare /100 and /1000).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

#include "BenchMailServers.h"
#include "BuildSettings.h"
#include "Pop3Client.h"
#include "SmtpClient.h"

namespace {

const QString kMailDir = BenchMailServers::mailDir(QStringLiteral("bench"));
const char* const kUser = "bench";
const char* const kPassword = "bench-secret";
constexpr qsizetype kMessageBytes = 50 * 1024;
constexpr int kTimeoutMs = 60000;

QString benchAddress() {
    return QStringLiteral("bench@") + QString::fromUtf8(BuildSettings::kNetworkDomain);
}

// Sleeps in the event loop until the condition holds: no busy polling that would take the CPU
// from the servers.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

MailMessage benchMail(int serial) {
    // Armour-like ASCII lines, as the gateway sends.
    static const QByteArray body = [] {
        QByteArray text;
        const QByteArray alphabet =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
        while (text.size() < kMessageBytes) {
            for (int i = 0; i < 76; ++i) text.append(alphabet[(text.size() * 7 + i) % 64]);
            text.append('\n');
        }
        return text;
    }();
    MailMessage mail;
    mail.setFrom(benchAddress());
    mail.addTo(benchAddress());
    mail.setSubject(QStringLiteral("Message %1").arg(serial));
    mail.setPlainTextBody(body, "us-ascii");
    return mail;
}

QStringList mailboxFiles() {
    return BenchMailServers::mailboxFiles(kMailDir);
}

void clearMailbox() {
    BenchMailServers::clearMailbox(kMailDir);
}

bool fillMailbox(int count) {
    const QByteArray bytes = benchMail(0).toBytes().replace("\r\n", "\n");
    return BenchMailServers::fillMailbox(kMailDir, count, [&bytes](int) { return bytes; });
}

// Waits for Postfix to deliver what it accepted, so that one run does not slow the next.
void settleDeliveries(int expected) {
    waitUntil([&] { return mailboxFiles().size() >= expected; }, 120000);
    clearMailbox();
}

// Runs curl; its standard output goes to output when given.
bool runCurl(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!output) curl.setStandardOutputFile(QProcess::nullDevice());
    curl.start(QStringLiteral("curl"), arguments);
    const bool ok = curl.waitForFinished(600000) && curl.exitCode() == 0;
    if (output) *output = curl.readAllStandardOutput();
    return ok;
}

void reportRun(benchmark::State& state, int count) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["peak_rss_mib"] = BenchMailServers::peakRssMib();
}

// --- POP3 ---------------------------------------------------------------------------------------

void BM_Pop3ClientDrain(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!fillMailbox(count)) {
            state.SkipWithError("the mailbox could not be filled");
            break;
        }
        Pop3Client client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(110);
        client.setUsername(QString::fromLatin1(kUser));
        client.setPassword(QString::fromLatin1(kPassword));
        client.setTimeoutMs(kTimeoutMs);
        int received = 0;
        bool over = false;
        QObject::connect(&client, &Pop3Client::LoginSuccessful, &client, [&] { client.stat(); });
        QObject::connect(&client, &Pop3Client::MessageCount, &client, [&](int n) {
            if (n > 0)
                client.retrieve(n);
            else
                client.quit();
        });
        // One message at a time, from the top down, each deleted before the next: the program's
        // own pattern.
        QObject::connect(&client, &Pop3Client::MessageReceived, &client,
                         [&](int n, const MailMessage& mail) {
                             benchmark::DoNotOptimize(mail.plainTextBody().size());
                             ++received;
                             client.deleteMessage(n);
                         });
        QObject::connect(&client, &Pop3Client::MessageDeleted, &client, [&](int n) {
            if (n > 1)
                client.retrieve(n - 1);
            else
                client.quit();
        });
        QObject::connect(&client, &Pop3Client::Disconnected, &client, [&] { over = true; });
        QObject::connect(&client, &Pop3Client::ServerError, &client,
                         [&](int, const QString&, int) { over = true; });
        state.ResumeTiming();

        client.connectToServer();
        waitUntil([&] { return over; });

        state.PauseTiming();
        // The server finishes the session (its deletions) before the next run starts.
        const bool drained = waitUntil([] { return mailboxFiles().isEmpty(); }, 30000);
        if (received != count || !drained) {
            state.SkipWithError("not every message was received and deleted");
            break;
        }
        state.ResumeTiming();
    }
    reportRun(state, count);
}

void BM_CurlPop3Drain(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const QString credentials = QStringLiteral("%1:%2").arg(kUser, kPassword);
    const QStringList common{"-sS", "--ssl-reqd", "--user", credentials};
    for (auto _ : state) {
        state.PauseTiming();
        if (!fillMailbox(count)) {
            state.SkipWithError("the mailbox could not be filled");
            break;
        }
        // Two curl processes, one connection each: RETR every message, then DELE every message.
        // Each RETR writes its size, so that the run can tell that every message came.
        QStringList retrieve = common;
        QStringList remove = common + QStringList{"-X", "DELE", "-I"};
        for (int n = count; n >= 1; --n) {
            const QString url = QStringLiteral("pop3://127.0.0.1/%1").arg(n);
            retrieve << "-o"
                     << "/dev/null"
                     << "-w"
                     << "%{size_download}\n"
                     << url;
            remove << url;
        }
        state.ResumeTiming();

        QByteArray sizes;
        const bool ok = runCurl(retrieve, &sizes) && runCurl(remove);

        state.PauseTiming();
        int whole = 0;
        for (const QByteArray& size : sizes.split('\n')) whole += size.toLongLong() > 0 ? 1 : 0;
        if (!ok || whole != count || !mailboxFiles().isEmpty()) {
            state.SkipWithError("curl did not drain the mailbox");
            break;
        }
        state.ResumeTiming();
    }
    reportRun(state, count);
}

// --- SMTP ---------------------------------------------------------------------------------------

void BM_SmtpClientSend(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        clearMailbox();
        SmtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(587);
        client.setUsername(QString::fromLatin1(kUser));
        client.setPassword(QString::fromLatin1(kPassword));
        client.setTimeoutMs(kTimeoutMs);
        int sent = 0;
        int queued = 0;
        bool over = false;
        // The next mail is handed over once the previous one is sent: one mail in memory at a time.
        const auto feed = [&] {
            if (queued == count) return false;
            client.appendMessage(benchMail(++queued));
            return true;
        };
        QObject::connect(&client, &SmtpClient::MessageSent, &client, [&](const MailMessage&) {
            ++sent;
            feed();
        });
        QObject::connect(&client, &SmtpClient::MailSent, &client, [&] {
            if (feed())
                client.sendMail();
            else
                over = true;
        });
        QObject::connect(&client, &SmtpClient::ServerError, &client,
                         [&](int, const QString&, const MailMessage&) { over = true; });
        QObject::connect(&client, &SmtpClient::Error, &client, [&](int) { over = true; });
        state.ResumeTiming();

        feed();
        client.sendMail();
        waitUntil([&] { return over; });
        client.disconnectFromServer();

        state.PauseTiming();
        settleDeliveries(sent);
        if (sent != count) {
            state.SkipWithError("not every message was sent");
            break;
        }
        state.ResumeTiming();
    }
    reportRun(state, count);
}

void BM_CurlSmtpSend(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        clearMailbox();
        // One curl process: a config file with one transfer per message, over one connection.
        QFile config(dir.filePath(QStringLiteral("curl.conf")));
        config.open(QIODevice::WriteOnly);
        const QByteArray from = benchAddress().toUtf8();
        for (int i = 1; i <= count; ++i) {
            const QString path = dir.filePath(QStringLiteral("m%1.eml").arg(i));
            QFile mail(path);
            mail.open(QIODevice::WriteOnly);
            mail.write(benchMail(i).toBytes());
            mail.close();
            if (i > 1) config.write("next\n");
            config.write("url = \"smtp://127.0.0.1:587\"\nssl-reqd\nsilent\nshow-error\n");
            config.write("user = \"" + QByteArray(kUser) + ":" + QByteArray(kPassword) + "\"\n");
            config.write("mail-from = \"" + from + "\"\nmail-rcpt = \"" + from + "\"\n");
            config.write("upload-file = \"" + path.toUtf8() + "\"\n");
        }
        config.close();
        state.ResumeTiming();

        const bool ok = runCurl({"-K", config.fileName()});

        state.PauseTiming();
        settleDeliveries(count);
        if (!ok) {
            state.SkipWithError("curl did not send every message");
            break;
        }
        state.ResumeTiming();
    }
    reportRun(state, count);
}

#define MAIL_BENCH(name)                                                      \
    BENCHMARK(name)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit( \
        benchmark::kMillisecond)
MAIL_BENCH(BM_Pop3ClientDrain);
MAIL_BENCH(BM_CurlPop3Drain);
MAIL_BENCH(BM_SmtpClientSend);
MAIL_BENCH(BM_CurlSmtpSend);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return BenchMailServers::runBenchmarks(argc, argv);
}
