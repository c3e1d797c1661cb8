// The second launch's request to the first: bring the window forward.
//
// The instance that holds a data directory's instance lock listens on a Unix
// stream socket beside the lock file (RaiseListener). A later launch on the
// same directory finds the lock taken, connects (request_raise), sends one
// request line and reads one answer line. No process-wide signal is used: the
// web engine relies on the user signals for its own work.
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
  Raised,    // its window was brought forward
  NoWindow,  // it runs without a window, so nothing was brought forward
};

// Asks the listener on `socket_file` to bring its window forward and waits up
// to `wait` for the connection and up to `wait` again for the answer.
// Answers what the listener did; an Io error says why nothing was asked or
// answered (nothing there, not a socket of this user, no answer in time, the
// listener could not show its window).
Result<RaiseOutcome> request_raise(const std::filesystem::path& socket_file, std::chrono::milliseconds wait);

}  // namespace zolvar::infra
