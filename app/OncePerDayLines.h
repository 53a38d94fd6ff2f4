// Log lines that are written at most once a day: the same line again on the same day, by the
// program's clock, is dropped. The plug-ins' notices about a key running out would otherwise
// fill the log at every encryption.
#pragma once

#include <QByteArray>
#include <QDate>

#include <map>

class OncePerDayLines {
public:
    // True when the line has not been let through yet today; it then counts as written today.
    bool firstToday(const QByteArray& line);

private:
    std::map<QByteArray, QDate> lastDay_;
};
