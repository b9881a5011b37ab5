#pragma once
// A program asked to end from outside (SIGTERM from a session logout or a
// service manager, SIGINT from a terminal, SIGHUP when its terminal goes)
// ends the way its own "Ende" does: logs closed, the motor stopped, ports
// closed. The handler runs on the event loop, never inside the signal.
// A program that cannot get there (blocked in a call) ends anyway, by the
// signal, within a second; work that asks for more time (the last lines
// of a log) gets it, but never more than MaxGraceMs after the signal.

#include <functional>

namespace lab {

// Installs the handler for SIGTERM, SIGINT and SIGHUP; needs a running
// QCoreApplication. Call once per program. Also ignores SIGXFSZ, so that
// a file reaching the size limit (RLIMIT_FSIZE) fails to be written like
// one on a full disk instead of ending the program.
void onTerminationSignal(std::function<void()> handler);

// The longest a program is given after the first signal, however much
// time its end asks for.
constexpr int MaxGraceMs = 10000;

// Asks that the program not be ended by the signal for the next ms
// milliseconds (within MaxGraceMs of the signal). Costs nothing and does
// nothing when no signal came; call it again as the work goes on.
void extendTerminationGrace(int ms);

} // namespace lab
