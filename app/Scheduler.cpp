// The launchers and the ticks of the scheduler, the send-step timer and the report timer: the
// application object decides when, the transfer controller's roads do the work.
#include "app/App.h"
#include "app/Window1.h"

// Nothing new starts once quitting has begun.
void App::LancerEmission() {
    if (quitting_ || status_.sendInProgress()) return;
    status_.setSendInProgress(true);
    window1().TXProcess();
}

void App::LancerReception() {
    if (quitting_ || status_.receiveInProgress()) return;
    status_.setReceiveInProgress(true);
    window1().RXProcess();
}

void App::TimerTx_Action() {
    debug("Timer Check");
    if (settings_.fAutoSendAtLaunch) {
        if (status_.sendInProgress()) {
            window1().stopStalledEmission();
        } else {
            debug("Lancer Emission");
            LancerEmission();
        }
    }
    if (settings_.fAutoReceiveAtLaunch && !status_.receiveInProgress()) {
        debug("Lancer Receptoin");
        LancerReception();
    }
}

void App::TimerSendNextOne_Action() {
    window1().sendStepTick();
}

void App::monitortimer_Action() {
    window1().calcul();
}
