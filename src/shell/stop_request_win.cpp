#include <windows.h>

#include "shell/stop_request.h"

namespace ferrywise::shell {
namespace {

// The console's control handler runs on a thread of the system's and can reach the program only through
// state of the process: one event, made once and never closed.
HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopEvent());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void captureStopRequests() {
  stopEvent();
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool waitForStopRequest(std::chrono::milliseconds timeout) {
  return WaitForSingleObject(stopEvent(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void releaseOwnConsole() {
  DWORD processes[2];
  // Only this process on the console: it was made for us, and the window shows the program instead.
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace ferrywise::shell
