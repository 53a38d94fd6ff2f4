/*
 * Splits a POP3 status line into a status and its text, and builds such a line back from them.
 */
#include "MailReply.h"

bool MailReply::startsWord(const QByteArray& line, const QByteArray& word) {
    return line.startsWith(word) && (line.size() == word.size() || line[word.size()] == ' ');
}

std::optional<MailReply> MailReply::fromPop3(const QByteArray& line) {
    for (const auto& [mark, status] :
         {std::pair{QByteArray("+OK"), Positive}, std::pair{QByteArray("-ERR"), Negative}}) {
        // For a bare "+OK", mid(4) starts past the end and gives one empty line; "+OKAY" does not
        // match.
        if (startsWord(line, mark)) return MailReply{status, {line.mid(mark.size() + 1)}};
    }
    return std::nullopt;
}

QByteArray MailReply::pop3Line() const {
    const QByteArray mark = status == Positive ? "+OK" : "-ERR";
    const QByteArray rest = text();
    return rest.isEmpty() ? mark : mark + ' ' + rest;
}
