/*
 * Runs the SMTP dialogue as a state machine: stage_ names the command whose reply is awaited,
 * lineReceived() gathers reply lines, and handleReply() passes a complete reply to the handler of
 * that stage, which usually sends the next command. A mail moves from queue_ to current_ for its
 * transaction and goes back to the head of the queue if the connection breaks before its outcome
 * is known. When the server refuses the session, the waiting mails move to refused_ and are
 * reported one by one. Signals go out through session_.post(), whose second function, where given,
 * carries the dialogue on.
 */
#include "SmtpClient.h"

#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include "Clock.h"

namespace {
// A reply may have 128 lines; one more ends the session as a protocol error, which bounds what
// pending_ can hold.
constexpr qsizetype kMaxReplyLines = 128;
constexpr qsizetype kMaxAddress = 320;

bool isCode(const QByteArray& line) {
    // "250", "250 ok" and "250-ok" pass, "2500" does not. The length is tested first because the
    // indexing relies on it, and the casts keep bytes above 0x7f from reaching std::isdigit as
    // negative values.
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) &&
           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// A bare address that may go between angle brackets of MAIL FROM or RCPT TO.
bool safeAddress(const QByteArray& address) {
    if (address.size() > kMaxAddress) return false;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // A blank, a control character or an angle bracket would end the address or the command
        // line early. Bytes above 0x7f pass.
        if (u <= ' ' || u == 0x7f || c == '<' || c == '>') return false;
    }
    return true;
}

QString addressProblem(const QByteArray& sender, const QList<QByteArray>& recipients) {
    // An empty sender is accepted and gives "MAIL FROM:<>", the null return path; an empty
    // recipient is refused below.
    if (!safeAddress(sender)) return QStringLiteral("invalid sender address");
    if (recipients.isEmpty()) return QStringLiteral("no recipient");
    for (const QByteArray& recipient : recipients) {
        if (recipient.isEmpty() || !safeAddress(recipient))
            return QStringLiteral("invalid recipient address");
    }
    return {};
}

// The DATA section: CR LF line ends everywhere, a dot doubled at the start of a line, and the
// terminating dot line.
QByteArray wireData(const QByteArray& message) {
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, while a lone CR or a lone LF is a line end of its own.
            // ".a\nb" becomes "..a\r\nb\r\n" and then the dot line.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out.append("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out.append('.');
        out.append(c);
        lineStart = false;
    }
    // The terminating dot counts only at the start of a line, so an unfinished last line is closed
    // first. An empty message gives the dot line alone.
    if (!lineStart) out.append("\r\n");
    out.append(".\r\n");
    return out;
}

constexpr QByteArrayView kEndOfData = ".\r\n";

// The SIZE extension's line: "SIZE" alone, or with the limit.
std::optional<QByteArray> sizeExtension(const QList<QByteArray>& extensions) {
    for (const QByteArray& line : extensions) {
        // The comparison relies on handleEhlo() having put the lines in upper case. "SIZE" alone
        // gives an empty value, which still differs from no SIZE line at all.
        if (line == "SIZE" || line.startsWith("SIZE ")) return line.mid(4).trimmed();
    }
    return std::nullopt;
}

QList<QByteArray> authMechanisms(const QList<QByteArray>& extensions) {
    QList<QByteArray> mechanisms;
    for (const QByteArray& line : extensions) {
        // Both spellings are five characters long, so one mid(5) serves for both: "AUTH=LOGIN
        // PLAIN" gives LOGIN and PLAIN.
        if (!line.startsWith("AUTH ") && !line.startsWith("AUTH=")) continue;
        mechanisms += line.mid(5).simplified().split(' ');
    }
    return mechanisms;
}

}  // namespace

SmtpClient::SmtpClient(QObject* parent) : QObject(parent) {}

SmtpClient::~SmtpClient() {
    clearCredentials();
}

void SmtpClient::clearCredentials() {
    password_.fill(QChar(u'\0'));
    password_.clear();
    username_.clear();
}

// Only queues the mail. A session busy with other mails reaches it by itself, but one already
// waiting in Ready needs sendMail() to start on it.
void SmtpClient::appendMessage(const MailMessage& mail) {
    queue_.append(mail);
    handedOverMs_ = Clock::current().monotonicMs();
}

void SmtpClient::sendMail() {
    handedOverMs_ = Clock::current().monotonicMs();
    if (stage_ == Stage::Ready) {
        // With an empty queue this still ends in MailSent(), through finishQueue().
        nextMail();
        return;
    }
    if (stage_ != Stage::Idle) return;  // the session under way takes the queue as it comes
    startSession();
}

void SmtpClient::openSession() {
    handedOverMs_ = Clock::current().monotonicMs();
    if (stage_ == Stage::Idle) {
        readyWanted_ = true;
        return startSession();
    }
    if (beforeLogin()) {
        // loggedIn() turns this flag into SessionReady() when the login is done; sendMail() leaves
        // it unset and so goes straight to the mails.
        readyWanted_ = true;
        return;
    }
    // Through the login already: the server can take a mail.
    session_.post([this] { emit SessionReady(); });
}

void SmtpClient::startSession() {
    leaveSession();
    // Drops reply lines left from a session that broke off in the middle of a reply, or they would
    // be joined to the new greeting.
    pending_ = {};
    stage_ = Stage::Connecting;
    connection().setWatching(true);
    connection().open(host_, port_);
}

bool SmtpClient::beforeLogin() const {
    switch (stage_) {
        case Stage::Connecting:
        case Stage::Greeting:
        case Stage::Ehlo:
        case Stage::Helo:
        case Stage::StartTls:
        case Stage::Handshake:
        case Stage::Auth:
            return true;
        default:
            return false;
    }
}

void SmtpClient::purgeQueue() {
    queue_.clear();
    // Set only while a mail is in transaction; requeueCurrent() then drops that mail instead of
    // putting it back. nextMail() resets it for the next mail.
    currentPurged_ = current_.has_value();
}

void SmtpClient::requeueCurrent() {
    if (current_ && !currentPurged_) queue_.prepend(*current_);
    current_.reset();
}

void SmtpClient::leaveSession() {
    session_.leave();
    // Mails refused with the last session but not reported yet were never handed back: they
    // stay for the next one.
    queue_ = std::exchange(refused_, {}) + queue_;
}

void SmtpClient::disconnectFromServer() {
    // Comes before requeueCurrent(), so that a mail under way ends up ahead of any mails restored
    // from refused_.
    leaveSession();
    readyWanted_ = false;
    if (stage_ == Stage::Ready) {
        connection().close("QUIT\r\n");
    } else {
        connection().abort();
    }
    stage_ = Stage::Idle;
    requeueCurrent();
}

std::optional<qint64> SmtpClient::sizeLimit() const {
    const std::optional<QByteArray> size = sizeExtension(extensions_);
    if (!size) return std::nullopt;
    bool ok = false;
    // The conversion fails on an empty value and on one too large for 64 bits; both then count as
    // no limit. "SIZE 1000000" gives 1000000.
    const qint64 limit = size->toLongLong(&ok);
    // "SIZE" alone or "SIZE 0": no fixed limit.
    if (!ok || limit <= 0) return std::nullopt;
    return limit;
}

bool SmtpClient::offersSize() const {
    return sizeExtension(extensions_).has_value();
}

qint64 SmtpClient::wireSize(const MailMessage& mail) {
    // For the text "a\n" the wire form is "a\r\n.\r\n", 6 bytes, of which 3 are counted.
    // nextMail() announces the same figure with SIZE=.
    return wireData(mail.toBytes()).size() - kEndOfData.size();
}

qint64 SmtpClient::lastProgressMs() const {
    return std::max(connection().lastProgressMs(), handedOverMs_);
}

void SmtpClient::connectionOpened() {
    // Nothing is sent yet: in SMTP the server speaks first.
    stage_ = Stage::Greeting;
}

bool SmtpClient::takesLines() const {
    return stage_ != Stage::Idle;
}

void SmtpClient::lineTooLong() {
    connectionError(MailError::ProtocolError, QStringLiteral("reply line too long"));
}

void SmtpClient::lineReceived(const QByteArray& line) {
    // The lines of one reply must all carry the same code. pending_.lines, not the status, tells
    // whether a reply has begun, so even a bare "250" adds an empty line below.
    if (!isCode(line) || (!pending_.lines.isEmpty() && line.left(3).toInt() != pending_.status) ||
        pending_.lines.size() >= kMaxReplyLines) {
        return connectionError(MailError::ProtocolError,
                               QStringLiteral("malformed reply: ") + mailLogText(line.left(80)));
    }
    pending_.status = line.left(3).toInt();
    pending_.lines.append(line.mid(4));
    if (line.size() > 3 && line[3] == '-') return;  // more lines of the reply to come
    // pending_ is emptied before the handler runs, so the next reply starts afresh. "250-a" then
    // "250 b" arrive as one reply of status 250 with the lines "a" and "b".
    handleReply(std::exchange(pending_, {}));
}

void SmtpClient::handleReply(const MailReply& reply) {
    // 421: the server is closing the session, whatever was asked.
    if (reply.status == 421 && stage_ != Stage::Ready) return refuseSession(reply);
    switch (stage_) {
        case Stage::Greeting:
            return handleGreeting(reply);
        case Stage::Ehlo:
        case Stage::Helo:
            return handleEhlo(reply);
        case Stage::StartTls:
            return handleStartTls(reply);
        case Stage::Auth:
            return handleAuth(reply);
        case Stage::Mail:
            return handleMail(reply);
        case Stage::Rcpt:
            return handleRcpt(reply);
        case Stage::Data:
            return handleData(reply);
        case Stage::Body:
            return handleBody(reply);
        case Stage::Rset:
            return handleRset(reply);
        default:
            return;  // nothing outstanding (a server's parting 421 before it closes)
    }
}

void SmtpClient::handleGreeting(const MailReply& reply) {
    if (reply.status != 220) return refuseSession(reply);
    // The greeting is copied into the first function because the reply is gone when it runs. EHLO
    // is left to the second, after the handlers of the signal.
    session_.post(
        [this, greeting = mailLogText(reply.text())] { emit ConnectionEstablished(greeting); },
        [this] { sendCommand(Stage::Ehlo, "EHLO " + heloName()); });
}

void SmtpClient::handleEhlo(const MailReply& reply) {
    if (reply.status != 250) {
        // A server from before ESMTP: say HELO and go on without extensions.
        if (stage_ == Stage::Ehlo && (reply.status == 500 || reply.status == 502))
            return sendCommand(Stage::Helo, "HELO " + heloName());
        return refuseSession(reply);
    }
    extensions_.clear();
    // The first line holds the server's name and greeting, so extensions start at the second.
    // Upper case lets the later lookups compare exactly.
    for (qsizetype i = 1; i < reply.lines.size(); ++i)
        extensions_.append(reply.lines[i].trimmed().toUpper());
    // The encryption test keeps the second EHLO, sent after the handshake, from asking for
    // STARTTLS again.
    if (!connection().isEncrypted() && extensions_.contains("STARTTLS"))
        return sendCommand(Stage::StartTls, "STARTTLS");
    afterHello();
}

void SmtpClient::handleStartTls(const MailReply& reply) {
    if (reply.status != 220) return refuseSession(reply);
    stage_ = Stage::Handshake;
    connection().startTls();
}

void SmtpClient::connectionEncrypted() {
    if (stage_ != Stage::Handshake) return;
    // What the server offered in plain text no longer counts once TLS is up; the new EHLO fetches
    // the list again.
    extensions_.clear();
    sendCommand(Stage::Ehlo, "EHLO " + heloName());
}

void SmtpClient::afterHello() {
    if (username_.isEmpty()) return loggedIn();
    const QList<QByteArray> offered = authMechanisms(extensions_);
    // Over TLS the password is safe on the wire; in plain text CRAM-MD5 keeps it off the wire.
    const QList<QByteArray> preference = connection().isEncrypted()
                                             ? QList<QByteArray>{"PLAIN", "LOGIN", "CRAM-MD5"}
                                             : QList<QByteArray>{"CRAM-MD5", "PLAIN", "LOGIN"};
    authMechanism_.clear();
    // Our order decides, not the server's: over TLS an offer of "CRAM-MD5 LOGIN" selects LOGIN.
    for (const QByteArray& mechanism : preference) {
        if (offered.contains(mechanism)) {
            authMechanism_ = mechanism;
            break;
        }
    }
    if (authMechanism_.isEmpty()) return loggedIn();  // nothing to log in with: the server decides
    startAuth();
}

void SmtpClient::startAuth() {
    authStep_ = 0;
    if (authMechanism_ == "PLAIN") {
        // PLAIN takes an empty authorization identity, the user name and the password, separated
        // by zero bytes, and sends them along with the command. The other two mechanisms wait for
        // the server's 334 first.
        const QByteArray credentials = '\0' + username_.toUtf8() + '\0' + password_.toUtf8();
        authStep_ = 1;
        return sendCommand(Stage::Auth, "AUTH PLAIN " + credentials.toBase64());
    }
    sendCommand(Stage::Auth, "AUTH " + authMechanism_);
}

void SmtpClient::handleAuth(const MailReply& reply) {
    if (reply.status == 235) return loggedIn();
    if (reply.status != 334) return refuseSession(reply);
    // The step, not the wording of the prompt, picks the answer. LOGIN sends the name at step 0,
    // the password at step 1 and "*" at step 2; CRAM-MD5 has a single answer.
    const int step = authStep_++;
    QByteArray answer = "*";  // cancels an exchange that goes on longer than the mechanism
    if (authMechanism_ == "LOGIN" && step == 0) answer = username_.toUtf8().toBase64();
    if (authMechanism_ == "LOGIN" && step == 1) answer = password_.toUtf8().toBase64();
    if (authMechanism_ == "CRAM-MD5" && step == 0) {
        const QByteArray challenge = QByteArray::fromBase64(reply.text().trimmed());
        // The password is the HMAC key and the decoded challenge the message, so only the digest
        // is sent, in hexadecimal after the user name.
        const QByteArray digest =
            QMessageAuthenticationCode::hash(challenge, password_.toUtf8(), QCryptographicHash::Md5)
                .toHex();
        answer = (username_.toUtf8() + ' ' + digest).toBase64();
    }
    sendCommand(Stage::Auth, answer);
}

void SmtpClient::loggedIn() {
    // The exchange uses the request up, so one openSession() gives one SessionReady().
    if (!std::exchange(readyWanted_, false)) return nextMail();
    stage_ = Stage::Ready;
    // Idle until a mail comes, as between mails: the program may take its time to make one.
    if (queue_.isEmpty()) connection().setWatching(false);
    session_.post([this] { emit SessionReady(); },
                  [this] {
                      // A handler may have queued a mail without calling sendMail(). An empty
                      // queue is left alone, since going on would emit MailSent() before any mail
                      // was made.
                      if (!queue_.isEmpty()) goOn();
                  });
}

void SmtpClient::nextMail() {
    if (queue_.isEmpty()) return finishQueue();
    MailMessage mail = queue_.takeFirst();
    const QByteArray sender = mail.envelopeSender();
    const QList<QByteArray> recipients = mail.envelopeRecipients();
    const QString problem = addressProblem(sender, recipients);
    if (problem.isEmpty()) {
        current_ = std::move(mail);
        currentPurged_ = false;
        recipients_ = recipients;
        nextRecipient_ = 0;
        // The wire form is built before MAIL FROM because the SIZE parameter needs its length;
        // handleData() sends these same bytes.
        currentData_ = wireData(current_->toBytes());
        QByteArray command = "MAIL FROM:<" + sender + ">";
        if (offersSize())
            command += " SIZE=" + QByteArray::number(currentData_.size() - kEndOfData.size());
        return sendCommand(Stage::Mail, command);
    }
    // No transaction was opened, so there is nothing to reset. The next mail is taken only after
    // the handlers have run, and mail is still intact here because it is moved from only in the
    // branch above.
    stage_ = Stage::Ready;
    session_.post([this, problem, mail] { emit ServerError(0, problem, mail); },
                  [this] { goOn(); });
}

void SmtpClient::goOn() {
    // Unless a handler asked for the queue already.
    if (stage_ == Stage::Ready) nextMail();
}

void SmtpClient::handleMail(const MailReply& reply) {
    if (reply.status != 250) return refuseCurrent(reply.status, mailLogText(reply.text()));
    // addressProblem() has made sure of at least one recipient, so the first index is valid.
    sendCommand(Stage::Rcpt, "RCPT TO:<" + recipients_[nextRecipient_++] + ">");
}

void SmtpClient::handleRcpt(const MailReply& reply) {
    // Any refused recipient refuses the mail: it is never delivered to only part of its list.
    if (reply.status != 250 && reply.status != 251)
        return refuseCurrent(reply.status, mailLogText(reply.text()));
    // With two recipients the index is 1 at the first RCPT reply, which sends the second, and 2 at
    // the next, which sends DATA.
    if (nextRecipient_ < recipients_.size())
        return sendCommand(Stage::Rcpt, "RCPT TO:<" + recipients_[nextRecipient_++] + ">");
    sendCommand(Stage::Data, "DATA");
}

void SmtpClient::handleData(const MailReply& reply) {
    if (reply.status != 354) return refuseCurrent(reply.status, mailLogText(reply.text()));
    stage_ = Stage::Body;
    // The data already ends with its dot line, so it goes out as it is, without sendLine().
    connection().send(std::exchange(currentData_, {}));
}

void SmtpClient::handleBody(const MailReply& reply) {
    // The mail leaves current_ before its signal, so a handler that disconnects does not put it
    // back in the queue.
    const MailMessage mail = *std::exchange(current_, std::nullopt);
    stage_ = Stage::Ready;
    if (reply.status == 250)
        return session_.post([this, mail] { emit MessageSent(mail); }, [this] { goOn(); });
    session_.post([this, mail, code = reply.status,
                   text = mailLogText(reply.text())] { emit ServerError(code, text, mail); },
                  [this] { goOn(); });
}

void SmtpClient::refuseCurrent(int code, const QString& text) {
    const MailMessage mail = *std::exchange(current_, std::nullopt);
    // RSET clears the half-made transaction on the server. The event has no second function
    // because the reply to RSET, in handleRset(), starts the next mail.
    sendCommand(Stage::Rset, "RSET");
    session_.post([this, code, text, mail] { emit ServerError(code, text, mail); });
}

void SmtpClient::handleRset(const MailReply& reply) {
    if (reply.status != 250) return refuseSession(reply);
    stage_ = Stage::Ready;
    nextMail();
}

void SmtpClient::refuseSession(const MailReply& reply) {
    // Read before stage_ becomes Idle, after which beforeLogin() would be false.
    const bool unready = beforeLogin();
    readyWanted_ = false;
    // With A under way and B and C queued, refused_ becomes A, B, C, the order in which they are
    // reported.
    refused_ = std::exchange(queue_, {});
    if (current_) refused_.prepend(*std::exchange(current_, std::nullopt));
    stage_ = Stage::Idle;
    connection().close("QUIT\r\n");
    const QString text = mailLogText(reply.text());
    if (unready && refused_.isEmpty()) {
        // No mail to refuse: the session itself failed.
        session_.noteError(MailError::NegativeReply, text);
        return session_.post([this] { emit Error(MailError::NegativeReply); });
    }
    reportRefused(reply.status, text);
}

// Takes one mail per event and calls itself after the handlers: A and B give ServerError for A,
// ServerError for B, then MailSent().
void SmtpClient::reportRefused(int code, const QString& text) {
    if (refused_.isEmpty()) return session_.post([this] { emit MailSent(); });
    const MailMessage mail = refused_.takeFirst();
    session_.post([this, code, text, mail] { emit ServerError(code, text, mail); },
                  [this, code, text] { reportRefused(code, text); });
}

void SmtpClient::finishQueue() {
    stage_ = Stage::Ready;
    // The session stays open for a later sendMail(). With nothing awaited from the server, its
    // silence must not count as a stall.
    connection().setWatching(false);
    session_.post([this] { emit MailSent(); });
}

void SmtpClient::connectionFailed(int code) {
    const bool quiet = stage_ == Stage::Ready && MailError::isConnectionEnd(code);
    if (quiet) {
        // An idle session the server let go: the next sendMail() opens a new one.
        stage_ = Stage::Idle;
        return;
    }
    // The connection's text is fetched before connectionError() aborts the connection.
    connectionError(code, connection().errorText());
}

void SmtpClient::connectionError(int code, const QString& text) {
    readyWanted_ = false;
    connection().abort();
    stage_ = Stage::Idle;
    requeueCurrent();
    // Noted before the signal is posted, so that a handler of Error() finds the reason in
    // lastErrorString().
    session_.noteError(code, text);
    session_.post([this, code] { emit Error(code); });
}

void SmtpClient::sendCommand(Stage stage, const QByteArray& command) {
    // The stage is set before the command goes out, so that the reply finds the right handler.
    // Watching resumes here after an idle wait.
    stage_ = stage;
    connection().setWatching(true);
    connection().sendLine(command);
}

QByteArray SmtpClient::heloName() const {
    static const QRegularExpression domain(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*"
                       "[A-Za-z0-9])?)*$"));
    const QString name = QHostInfo::localHostName();
    // Each label must begin and end with a letter or digit: "lab-pc" passes, "lab_pc" does not and
    // gives way to the bracketed local address, for which the connection must be open.
    if (domain.match(name).hasMatch()) return name.toLatin1();
    const QHostAddress local = connection().localAddress();
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + local.toString().toLatin1() + "]";
    return "[" + local.toString().toLatin1() + "]";
}
