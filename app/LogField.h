// A value from outside (server reply, file name, header text, a received mail's fields) made
// safe for one field of a log line. The log is read in terminals and editors: a control
// character copied raw could forge a line or a field, or run as a terminal command when the log
// is viewed, and a field of any length would bury the line it stands in.
#pragma once

#include <QByteArray>
#include <QString>

// The longest field kept whole, in bytes; a longer one is cut there and marked as cut.
inline constexpr qsizetype kLogFieldMaxBytes = 1024;

// CR, LF, TAB, VT and FF become blanks, every other control character (the C0 codes, DEL and the
// UTF-8 C1 codes) a "?". A field over kLogFieldMaxBytes keeps its first bytes (never half a
// UTF-8 character) followed by "…[coupé : N octets]", N being its whole length.
QByteArray logField(QByteArray value);
QByteArray logField(const QString& value);
