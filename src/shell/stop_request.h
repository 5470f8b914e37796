// The user's request to end the program from outside its window: Ctrl+C, SIGTERM, closing the console.
#pragma once

#include <chrono>

namespace ferrywise::shell {

// Sets the process up so that stop requests reach waitForStopRequest (and nothing else): call first in
// main, before any thread starts.
void captureStopRequests();

// Waits up to `timeout` for a stop request; true when one came.
bool waitForStopRequest(std::chrono::milliseconds timeout);

// Hides the console window that was opened for this process alone (a start from Explorer), once the
// program's own window stands in for it; a console shared with a parent shell stays.
void releaseOwnConsole();

}  // namespace ferrywise::shell
