// The second launch's request to the first: bring the window forward.
//
// The instance that holds a data directory's instance lock listens on a Unix
// stream socket beside the lock file (RaiseListener). A later launch on the
// same directory connects (request_raise), sends one request line and reads
// one answer line: when it finds the lock taken, and also before it goes on
// with the lock as the directory's only instance, since the lock file may
// have been removed or renamed while its holder ran (the holder then keeps a
// lock on a file that no longer has that name). No process-wide signal is
// used: the web engine relies on the user signals for its own work.
//
// Only this user's processes take part. The listener creates the socket
// 0600 and answers only peers whose credentials (SO_PEERCRED) name the same
// user; the asker connects only to a socket of this user (never through a
// symbolic link) and talks only to a listener of the same user. Anything else
// at the path is left alone and reported as an Io error.
//
// The socket file stays when the process ends (it cannot be removed safely
// without the lock: the next instance may already have made its own). The
// next holder of the lock removes a socket of this user it finds there: while
// the lock is held, nobody else listens on it.
//
// A process that shows no window at all (started headless without a
// display) says so instead of calling its handler: the asker is told that
// there was no window to bring forward.
//
// Threads: RaiseListener answers on a thread of its own; its members may be
// called from any thread. request_raise blocks for at most about twice its
// `wait` and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "infra/result.hpp"

namespace zolvar::infra {

class RaiseListener {
 public:
  // Called on the listener's thread for each request; answers whether the
  // window was brought forward (the asker is told either way). It may block
  // for a while: requests are answered one after another.
  using Handler = std::function<bool()>;

  // Listens on `socket_file`. A socket of this user already there is taken
  // to be left by an earlier holder of the lock and replaced; anything else
  // (a regular file, a directory, a link, another user's socket) is left as
  // it is and the listener is not made. Requests that arrive before serve()
  // wait in the socket's queue. With `windowless` (this process has no
  // window to show), every request is answered RaiseOutcome::NoWindow and
  // the handler is never called.
  static Result<std::unique_ptr<RaiseListener>> listen(const std::filesystem::path& socket_file,
                                                       bool windowless = false);

  // Starts answering on a thread of its own, calling `handler` for each
  // request. Only the first call counts.
  void serve(Handler handler);

  // Stops the thread and closes the socket; the file is left in place.
  ~RaiseListener();
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;

  struct Impl;

 private:
  explicit RaiseListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What the running instance did for a later launch.
enum class RaiseOutcome {
  Raised,     // its window was brought forward
  NoWindow,   // it runs without a window, so nothing was brought forward
  NotRaised,  // it has a window but could not bring it forward in time
};

// The answer of a running instance: what it did, and which process it is.
struct RaiseAnswer {
  RaiseOutcome outcome = RaiseOutcome::Raised;
  // The listener's process id as the system reports it for the connection
  // (SO_PEERCRED); 0 when the system does not name it (another namespace).
  pid_t listener = 0;
};

// Asks the listener on `socket_file` to bring its window forward and waits up
// to `wait` for the connection and up to `wait` again for the answer.
// Answers what the listener did, whenever it answered: an answer means that
// an instance runs there. An Io error says why nothing was asked or answered
// (nothing there, not a socket of this user, nobody listening, no answer in
// time, an answer that is not understood).
Result<RaiseAnswer> request_raise(const std::filesystem::path& socket_file, std::chrono::milliseconds wait);

}  // namespace zolvar::infra
