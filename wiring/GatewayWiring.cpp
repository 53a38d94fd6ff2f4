/*
 * Builds one pipeline per window socket and hands both to the window.
 */
#include "wiring/GatewayWiring.h"

#include <memory>

#include "app/App.h"
#include "app/Window1.h"
#include "incoming/IncomingPipeline.h"
#include "outgoing/OutgoingPipeline.h"

void wireGateway(App& app) {
    Window1& window = app.window1();
    // C++ leaves argument evaluation order open, so either pipeline may be built first.
    window.setPipelines(std::make_unique<OutgoingPipeline>(app, window.TCPSocket1()),
                        std::make_unique<IncomingPipeline>(app, window.TCPSocket2()));
}
