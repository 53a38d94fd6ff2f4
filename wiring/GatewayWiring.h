// The program's wiring: the one place that knows every layer. It hands the transfer controller
// its two roads; the program and the tests call it once, right after making the application
// object.
#pragma once

class App;

void wireGateway(App& app);
