#include "OncePerDayLines.h"

#include "Clock.h"

bool OncePerDayLines::firstToday(const QByteArray& line) {
    const QDate today = Clock::current().now().date();
    auto [entry, added] = lastDay_.try_emplace(line, today);
    if (added) return true;
    if (entry->second == today) return false;
    entry->second = today;
    return true;
}
