// The monitoring configuration file "morzoreviwatch.conf": lines of key TAB value, read as every
// text from outside (app/OutsideText): a byte order mark (UTF-8, UTF-16), UTF-8, else Mac OS
// Roman. "host" is the address of the
// sent-count report, "site" the name sent with it.
#pragma once

#include <QByteArray>

struct MonitoringConfig {
    QByteArray host;  // UTF-8
    QByteArray site;  // UTF-8

    // Keys match without regard to ASCII case; the last line of a key counts; values are taken
    // as they stand. Accepts every line end app/LineEnds reads.
    static MonitoringConfig parse(const QByteArray& content);
};
