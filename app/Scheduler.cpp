// The launchers and the ticks of the scheduler, the send-step timer and the report timer: the
// application object decides when, the transfer controller's roads do the work.
#include "app/App.h"
#include "app/Window1.h"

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
            window1().stopStalledEmission();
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
    window1().sendStepTick();
}

void App::monitortimer_Action() {
    window1().calcul();
}
