#pragma once
// A program asked to end from outside (SIGTERM from a session logout or a
// service manager, SIGINT from a terminal, SIGHUP when its terminal goes)
// ends the way its own "Ende" does: logs closed, the motor stopped, ports
// closed. The handler runs on the event loop, never inside the signal.
// A program that cannot get there (blocked in a call) ends anyway, by the
// signal, within a second.

#include <functional>

namespace lab {

// Installs the handler for SIGTERM, SIGINT and SIGHUP; needs a running
// QCoreApplication. Call once per program.
void onTerminationSignal(std::function<void()> handler);

} // namespace lab
