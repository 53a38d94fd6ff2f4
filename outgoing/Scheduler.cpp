// The launchers and the ticks of the scheduler, the send-step timer and the report timer.
#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "SmtpClient.h"
#include "app/App.h"
#include "app/Window1.h"
#include "outgoing/EmissionState.h"

namespace {

constexpr double kStallSeconds = 100.0;

// Seconds since the SMTP client last moved for the step's mail (monotonic); a batch that never
// handed a mail over counts from the stored time, which is 0 then.
double secondsSinceProgress(Window1& window) {
    const EmissionState& state = window.emission();
    if (!state.everHandedOver())
        return static_cast<double>(Clock::current().now().toSecsSinceEpoch()) -
               window.flastsendmailtime;
    const qint64 last = std::max(state.handOverMs(), window.TCPSocket1().lastProgressMs());
    return static_cast<double>(Clock::current().monotonicMs() - last) / 1000.0;
}

void stopStalledEmission(App& app) {
    Window1& window = app.window1();
    const double elapsed = secondsSinceProgress(window);
    if (!(elapsed > kStallSeconds)) return;
    SmtpClient& smtp = window.TCPSocket1();
    smtp.purgeQueue();
    smtp.disconnectFromServer();
    window.emission().outcomeKnown();
    app.fSendInProgress = false;
    app.AppendLogFile("EMISSION ERR\tTIMEOUT",
                      "KILL Socket\t" + QByteArray::number(std::llround(elapsed)));
}

}  // namespace

// Nothing new starts once quitting has begun.
void App::LancerEmission() {
    if (quitting_ || fSendInProgress) return;
    fSendInProgress = true;
    window1().TXProcess();
}

void App::LancerReception() {
    if (quitting_ || fReceiveInProgress) return;
    fReceiveInProgress = true;
    window1().RXProcess();
}

void App::TimerTx_Action() {
    debug("Timer Check");
    if (fAutoSendAtLaunch) {
        if (fSendInProgress) {
            stopStalledEmission(*this);
        } else {
            debug("Lancer Emission");
            LancerEmission();
        }
    }
    if (fAutoReceiveAtLaunch && !fReceiveInProgress) {
        debug("Lancer Receptoin");
        LancerReception();
    }
}

void App::TimerSendNextOne_Action() {
    Window1& window = window1();
    debug(fFxNevora
              ? QByteArray("timer")
              : "timer send currentfoldernum=" + QByteArray::number(window.fcurrentfoldernum) +
                    "  fmailsent =" + (fmailsent ? "true" : "false"));
    if (quitting_ || !fmailsent) return;
    if (fFxNevora || window.fcurrentfoldernum >= 1) window.sendnextone();
}

void App::monitortimer_Action() {
    window1().calcul();
}
