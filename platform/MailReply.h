// A mail server's answer to one command, as both mail clients read it: its status and its text,
// line by line, with the status marks taken off.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

struct MailReply {
    // SMTP: the three-digit code. POP3: Positive for "+OK", Negative for "-ERR".
    int status = 0;
    QList<QByteArray> lines;

    static constexpr int Positive = 1;
    static constexpr int Negative = -1;

    QByteArray text() const { return lines.join(' '); }

    // A POP3 status line ("+OK ..." or "-ERR ..."); nothing for any other line.
    static std::optional<MailReply> fromPop3(const QByteArray& line);
    // The POP3 status line it came from, for the log.
    QByteArray pop3Line() const;
    // Whether a reply line begins with word as a whole word (followed by a blank or nothing).
    static bool startsWord(const QByteArray& line, const QByteArray& word);
};
