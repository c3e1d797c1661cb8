// run(): the whole program. Start-up up to the shared state (startup/),
// the application context built on a thread with an 8 MiB stack, then the
// shell's event loop with the command dispatcher and the start-up hook.
// Returns only when the loop has ended (the process then ends with the
// returned status, without running anything else at exit).
//
// Test flags, never given by users: --automation lets WebKitWebDriver drive
// the window; --exit-after-start ends the loop once start-up is complete.
#pragma once

namespace zolvar::shell {

int run(int argc, char** argv);

}  // namespace zolvar::shell
