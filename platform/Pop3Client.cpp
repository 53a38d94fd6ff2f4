#include "Pop3Client.h"

#include "Apop.h"

namespace {
constexpr qsizetype kStatusLineLimit = 4096;
// Lines of a fetched message; far above the 998 bytes mail allows, still bounded.
constexpr qsizetype kDataLineLimit = 1024 * 1024;
constexpr int kMaxCapaLines = 256;
// Far more messages than a mailbox drained every 30 seconds holds, still bounded.
constexpr qsizetype kMaxListLines = 200000;
// RFC 1939: a unique id is 1 to 70 characters from 0x21 to 0x7E.
constexpr qsizetype kMaxUidBytes = 70;

bool isUniqueId(const QByteArray& uid) {
    if (uid.isEmpty() || uid.size() > kMaxUidBytes) return false;
    for (const char c : uid)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

bool isPositive(const MailReply& reply) {
    return reply.status == MailReply::Positive;
}

bool holdsLineBreak(const QString& text) {
    return text.contains(QChar(u'\r')) || text.contains(QChar(u'\n')) ||
           text.contains(QChar(u'\0'));
}

}  // namespace

Pop3Client::Pop3Client(QObject* parent) : QObject(parent) {}

Pop3Client::~Pop3Client() {
    password_.fill(QChar(u'\0'));
    if (stage_ == Stage::Open) connection().close("QUIT\r\n");
}

void Pop3Client::connectToServer() {
    leave();
    timestamp_.clear();
    quitRequested_ = false;
    stlsOffered_ = false;
    stage_ = Stage::Connecting;
    connection().setMaxLineLength(kStatusLineLimit);
    connection().setWatching(true);
    connection().open(host_, port_);
}

void Pop3Client::leave() {
    // A session left behind still commits its deletions: they were asked for after the handling
    // of their messages.
    if (stage_ == Stage::Open) {
        connection().close("QUIT\r\n");
    } else if (stage_ == Stage::Closing) {
        connection().close();
    } else {
        connection().abort();
    }
    session_.leave();
    endSession();
}

void Pop3Client::purge() {
    queue_.clear();
}

void Pop3Client::stat() {
    enqueue(Command::Stat);
}

void Pop3Client::retrieve(int number) {
    enqueue(Command::Retr, number);
}

void Pop3Client::deleteMessage(int number) {
    enqueue(Command::Dele, number);
}

void Pop3Client::uniqueIds() {
    enqueue(Command::Uidl);
}

void Pop3Client::messageSizes() {
    enqueue(Command::List);
}

void Pop3Client::quit() {
    if (stage_ == Stage::Idle || stage_ == Stage::Closing) return;  // nothing to close
    quitRequested_ = true;
    sendNext();
}

qint64 Pop3Client::lastProgressMs() const {
    return connection().lastProgressMs();
}

void Pop3Client::enqueue(Command command, int number) {
    if (stage_ == Stage::Idle || stage_ == Stage::Closing) return;
    queue_.append({command, number});
    sendNext();
}

void Pop3Client::sendNext() {
    if (current_.command != Command::None || stage_ != Stage::Open) return;
    if (queue_.isEmpty()) {
        if (quitRequested_) quitNow();
        return;
    }
    const Pending next = queue_.takeFirst();
    const QByteArray number = QByteArray::number(next.number);
    switch (next.command) {
        case Command::Stat:
            return send(Command::Stat, "STAT");
        case Command::Retr:
            return send(Command::Retr, "RETR " + number, next.number);
        case Command::Dele:
            return send(Command::Dele, "DELE " + number, next.number);
        case Command::Uidl:
            return send(Command::Uidl, "UIDL");
        case Command::List:
            return send(Command::List, "LIST");
        default:
            return;
    }
}

void Pop3Client::send(Command command, const QByteArray& text, int number) {
    current_ = {command, number};
    connection().sendLine(text);
}

bool Pop3Client::quitNow() {
    if (!quitRequested_) return false;
    stage_ = Stage::Closing;
    queue_.clear();
    send(Command::Quit, "QUIT");
    return true;
}

void Pop3Client::connectionOpened() {
    stage_ = Stage::Greeting;
    session_.post([this] { emit ConnectionEstablished(); });
}

bool Pop3Client::takesLines() const {
    return stage_ != Stage::Idle;
}

void Pop3Client::lineTooLong() {
    protocolError(QStringLiteral("line longer than %1 bytes from the server")
                      .arg(connection().maxLineLength()));
}

void Pop3Client::lineSkipped(qint64 length) {
    longLine_ = true;
    dataBytes_ += length + 2;
    data_ = QByteArray();
}

void Pop3Client::lineReceived(const QByteArray& line) {
    if (multiLine_) return handleDataLine(line);
    if (stage_ == Stage::Greeting) return handleGreeting(line);
    if (current_.command == Command::None) return;  // a line nobody asked for: ignored
    const std::optional<MailReply> reply = MailReply::fromPop3(line);
    if (!reply) {
        return protocolError(QStringLiteral("malformed reply: ") + mailLogText(line.left(80)));
    }
    handleStatus(*reply);
}

void Pop3Client::handleGreeting(const QByteArray& line) {
    const std::optional<MailReply> reply = MailReply::fromPop3(line);
    if (reply && !isPositive(*reply)) {
        stage_ = Stage::Open;  // only QUIT is of use now
        return refuse(MailError::NegativeReply, mailLogText(line), 0);
    }
    if (!reply) {
        return protocolError(QStringLiteral("malformed greeting: ") + mailLogText(line.left(80)));
    }
    timestamp_ = Apop::timestamp(line);
    stage_ = Stage::Setup;
    if (quitNow()) return;
    send(Command::Capa, "CAPA");
}

void Pop3Client::handleStatus(const MailReply& reply) {
    const bool ok = isPositive(reply);
    const QString text = mailLogText(reply.pop3Line());
    const Pending done = current_;
    if (ok && (done.command == Command::Capa || done.command == Command::Retr ||
               done.command == Command::Uidl || done.command == Command::List)) {
        multiLine_ = true;
        listedLines_ = 0;
        unreadable_.clear();
        data_.clear();
        dataBytes_ = 0;
        longLine_ = false;
        uids_.clear();
        listedIds_.clear();
        sizes_.clear();
        connection().setMaxLineLength(kDataLineLimit);
        // A line of a message too long to keep leaves that message on the server; in a listing
        // it ends the session, whose dialogue can no longer be trusted.
        connection().setSkipsLongLines(done.command == Command::Retr);
        return;
    }
    current_ = {};
    switch (done.command) {
        case Command::Capa:
            return afterCapa();  // a server without CAPA offers nothing beyond the basics
        case Command::Stls:
            if (!ok) return refuse(MailError::NegativeReply, text, 0);
            stage_ = Stage::Handshake;
            return connection().startTls();
        case Command::User:
            if (!ok) return refuse(MailError::NegativeReply, text, 0);
            return send(Command::Pass, "PASS " + password_.toUtf8());
        case Command::Apop:
        case Command::Pass:
            if (!ok) return refuse(MailError::NegativeReply, text, 0);
            return loggedIn();
        case Command::Quit:
            stage_ = Stage::Idle;
            connection().close();
            return session_.post([this] { emit Disconnected(); });
        default:
            break;
    }
    if (!ok && done.command == Command::List) {
        // The sizes are unknown: the bound on a message is then kept while it is read.
        return announce([this] { emit MessageSizes({}); });
    }
    if (!ok && done.command == Command::Uidl) {
        // A server without unique ids: the caller goes on without them.
        return announce([this, text] { emit UniqueIdsRefused(text); });
    }
    if (!ok) return refuse(MailError::NegativeReply, text, done.number);
    if (done.command == Command::Stat) {
        bool counted = false;
        const int count = reply.text().simplified().split(' ').value(0).toInt(&counted);
        if (!counted || count < 0) {
            return protocolError(QStringLiteral("malformed STAT reply: ") +
                                 mailLogText(reply.pop3Line().left(80)));
        }
        return announce([this, count] { emit MessageCount(count); });
    }
    if (done.command == Command::Dele) {
        return announce([this, number = done.number] { emit MessageDeleted(number); });
    }
    sendNext();
}

void Pop3Client::announce(std::function<void()> event) {
    session_.post(std::move(event), [this] { sendNext(); });
}

void Pop3Client::handleDataLine(const QByteArray& line) {
    if (line == ".") return endOfData();
    // Byte-stuffing: a line that starts with the terminator's dot came with one more.
    const QByteArray content = line.startsWith('.') ? line.mid(1) : line;
    if (current_.command == Command::Capa) {
        if (++listedLines_ > kMaxCapaLines) return protocolError(QStringLiteral("endless CAPA"));
        if (MailReply::startsWord(content.toUpper(), "STLS")) stlsOffered_ = true;
        return;
    }
    if (current_.command == Command::Uidl || current_.command == Command::List)
        return handleListedLine(content);
    // Past the bound the message is still read to its end, for its size and to stay in step,
    // but nothing more of it is kept.
    dataBytes_ += content.size() + 2;
    if (dataBytes_ > maxMessageBytes_ || longLine_) {
        data_ = QByteArray();
        return;
    }
    data_.append(content);
    data_.append("\r\n");
}

void Pop3Client::handleListedLine(const QByteArray& line) {
    const bool uidl = current_.command == Command::Uidl;
    if (++listedLines_ > kMaxListLines)
        return protocolError(uidl ? QStringLiteral("endless UIDL list")
                                  : QStringLiteral("endless LIST"));
    // Once a line cannot be read the listing is worth nothing; it is still read to its end, so
    // that the dialogue stays in step.
    if (!unreadable_.isEmpty()) return;
    const QString wrong = uidl ? readUidLine(line) : readSizeLine(line);
    if (!wrong.isEmpty()) unreadable_ = wrong + QStringLiteral(": ") + mailLogText(line.left(80));
}

QString Pop3Client::readUidLine(const QByteArray& line) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    bool numbered = false;
    const int number = fields.value(0).toInt(&numbered);
    if (fields.size() != 2 || !numbered || number < 1 || !isUniqueId(fields[1]) ||
        uids_.contains(number))
        return QStringLiteral("malformed UIDL line");
    // Against RFC 1939: one message would be taken for the other.
    if (listedIds_.contains(fields[1])) return QStringLiteral("unique id given twice");
    uids_.insert(number, fields[1]);
    listedIds_.insert(fields[1]);
    return {};
}

QString Pop3Client::readSizeLine(const QByteArray& line) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    bool numbered = false;
    bool sized = false;
    const int number = fields.value(0).toInt(&numbered);
    const qint64 size = fields.value(1).toLongLong(&sized);
    // A server may add more after the size (RFC 1939 discourages it, but allows it).
    if (fields.size() < 2 || !numbered || !sized || number < 1 || size < 0 ||
        sizes_.contains(number))
        return QStringLiteral("malformed LIST line");
    sizes_.insert(number, size);
    return {};
}

void Pop3Client::endOfData() {
    multiLine_ = false;
    connection().setMaxLineLength(kStatusLineLimit);
    connection().setSkipsLongLines(false);
    const Pending done = std::exchange(current_, {});
    if (done.command == Command::Capa) return afterCapa();
    if (done.command == Command::Uidl || done.command == Command::List) return endOfListing(done);
    deliver(done.number);
}

void Pop3Client::endOfListing(const Pending& done) {
    const QString why = std::exchange(unreadable_, {});
    const QMap<int, QByteArray> ids = std::exchange(uids_, {});
    listedIds_.clear();
    const QMap<int, qint64> sizes = std::exchange(sizes_, {});
    if (done.command == Command::Uidl) {
        if (!why.isEmpty()) return announce([this, why] { emit UniqueIdsUnreadable(why); });
        return announce([this, ids] { emit UniqueIdList(ids); });
    }
    if (!why.isEmpty()) return announce([this, why] { emit MessageSizesUnreadable(why); });
    announce([this, sizes] { emit MessageSizes(sizes); });
}

void Pop3Client::deliver(int number) {
    if (dataBytes_ > maxMessageBytes_) {
        return announce(
            [this, number, bytes = dataBytes_] { emit MessageTooLarge(number, bytes); });
    }
    if (std::exchange(longLine_, false)) {
        data_ = QByteArray();
        return announce(
            [this, number, bytes = dataBytes_] { emit MessageLineTooLong(number, bytes); });
    }
    const MailMessage mail = MailMessage::fromBytes(std::exchange(data_, QByteArray()));
    announce([this, number, mail] { emit MessageReceived(number, mail); });
}

void Pop3Client::afterCapa() {
    if (quitNow()) return;
    if (stlsOffered_ && !connection().isEncrypted()) return send(Command::Stls, "STLS");
    login();
}

void Pop3Client::connectionEncrypted() {
    if (stage_ != Stage::Handshake) return;
    stage_ = Stage::Setup;
    if (quitNow()) return;
    login();
}

void Pop3Client::login() {
    if (holdsLineBreak(username_) || holdsLineBreak(password_)) {
        stage_ = Stage::Open;
        return refuse(MailError::InvalidState,
                      QStringLiteral("user name or password holds a line break"), 0);
    }
    if (!apop_) return send(Command::User, "USER " + username_.toUtf8());
    if (timestamp_.isEmpty()) {
        // Never fall back to sending the password when APOP was asked for.
        stage_ = Stage::Open;
        return refuse(MailError::ApopUnavailable,
                      QStringLiteral("APOP refused: the server's greeting carries no time stamp"),
                      0);
    }
    send(Command::Apop,
         "APOP " + username_.toUtf8() + ' ' + Apop::digest(timestamp_, password_.toUtf8()));
}

void Pop3Client::loggedIn() {
    stage_ = Stage::Open;
    announce([this] { emit LoginSuccessful(); });
}

void Pop3Client::refuse(int code, const QString& text, int number) {
    // The commands still waiting were meant for a session that went well: the handler decides.
    queue_.clear();
    if (stage_ == Stage::Setup) stage_ = Stage::Open;
    session_.noteError(code, text);
    announce([this, code, text, number] { emit ServerError(code, text, number); });
}

void Pop3Client::endSession() {
    stage_ = Stage::Idle;
    queue_.clear();
    current_ = {};
    multiLine_ = false;
    data_ = QByteArray();
    dataBytes_ = 0;
    longLine_ = false;
    uids_.clear();
    listedIds_.clear();
    sizes_.clear();
    unreadable_.clear();
    connection().setSkipsLongLines(false);
}

void Pop3Client::protocolError(const QString& text) {
    // The dialogue cannot be trusted any more: say goodbye and end the session here.
    const int number = current_.number;
    endSession();
    connection().close("QUIT\r\n");
    session_.noteError(MailError::ProtocolError, text);
    session_.post(
        [this, text, number] { emit ServerError(MailError::ProtocolError, text, number); });
}

void Pop3Client::connectionFailed(int code) {
    endSession();
    session_.noteError(code, connection().errorText());
    if (MailError::isConnectionEnd(code)) return session_.post([this] { emit Disconnected(); });
    // A time-out or a refused certificate is told in the text, so that the log says why.
    const bool explained = code == MailError::TimedOut || code == MailError::TlsFailed;
    session_.post([this, code, text = explained ? session_.lastErrorString() : QString()] {
        emit ServerError(code, text, 0);
    });
}
