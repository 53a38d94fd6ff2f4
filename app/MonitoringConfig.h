// The monitoring configuration file "morzoreviwatch.conf": lines of key TAB value in Mac OS
// Roman, or UTF-8 when the file opens with its byte order mark. "host" is the address of the
// sent-count report, "site" the name sent with it.
#pragma once

#include <QByteArray>

struct MonitoringConfig {
    QByteArray host;  // UTF-8
    QByteArray site;  // UTF-8

    // Keys match without regard to ASCII case; the last line of a key counts; values are taken
    // as they stand. Accepts CR, LF and CR LF line ends.
    static MonitoringConfig parse(const QByteArray& content);
};
