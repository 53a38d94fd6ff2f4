// The stop signals end the program that installed them, as its Quit does, and no other process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>

#include "app/StopSignals.h"

namespace {

void settle(int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A forked child stopped by SIGTERM ends as a process ends on it; its parent goes on. Before,
// the child's handler wrote into the pipe it shared with its parent, and the parent quit.
TEST(StopSignals, AForkedChildsStopIsItsOwn) {
    int stops = 0;
    const StopSignals handlers([&stops] { ++stops; });
    const pid_t child = ::fork();
    if (child == 0) {
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    settle(200);
    EXPECT_EQ(stops, 0) << "the parent was stopped by its child's signal";

    ::raise(SIGTERM);
    settle(200);
    EXPECT_EQ(stops, 1) << "its own signal stops it";
}

}  // namespace
