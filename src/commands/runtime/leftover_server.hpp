// The servers on the runtime's port that are not this run's own.
//
// runtime.pid in the data folder records the llama-server this application
// started last: one JSON object {"pid", "port", "model"} with the server's
// process id (also the id of the process group it leads), its port and its
// model path. It is written when a server is stored in the child slot and
// removed when that server's handle has left the slot and the server ended,
// so the file names the server that runs, or is absent; after a crash or a
// `kill -9` the next start knows which server was ours. Writing or removing
// it never fails a caller: a failure is logged.
//
// When a launched server ends before it answered, port_taken_text tells
// whether another program holds the port, so that the start's error names
// the port and its holder before what the server printed.
//
// All functions block briefly on /proc and the file system; safe from any
// thread. They take no lock of AppState (record_server's `still_current`
// excepted, which is the caller's).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zolvar {
struct ZolvarPaths;
}

namespace zolvar::commands::runtime {

std::filesystem::path server_record_path(const ZolvarPaths& paths);

// Writes the record, unless `still_current` (when given) answers false: it
// is asked under the lock that orders every write and removal of the
// record, so that a record of a server already replaced is never written
// over its successor's. It may take a lock of its caller's.
void record_server(const ZolvarPaths& paths, std::uint32_t pid, std::uint16_t port, const std::string& model_path,
                   const std::function<bool()>& still_current = {});
// Removes the record when it names `pid` (or cannot be read); a record of
// another server is left as it is.
void clear_server_record(const ZolvarPaths& paths, std::uint32_t pid);

// At start-up, before anything launches: when the recorded server still
// runs - the recorded process, or a process of its group (what a wrapper
// started) - and the command line of one of them names the recorded model
// after "--model" and the recorded port after "--port", the whole group
// (and that process) is killed and waited for, up to a few seconds. A
// record that names nothing of ours (the process ended, its id now belongs
// to another program) ends nothing, and neither does a record naming process
// 0 or 1. The record is removed in every case.
// Answers the processes that were ended.
std::vector<pid_t> end_leftover_server(const ZolvarPaths& paths);

// nullopt when `host`:`port` can be bound, or only servers of ours (child
// process groups of this process) hold it. Otherwise "Port 8080 on
// 127.0.0.1 is already in use by another program (python3, process 1234)",
// without the parenthesis when the holder cannot be seen.
std::optional<std::string> port_taken_text(const std::string& host, std::uint16_t port);

}  // namespace zolvar::commands::runtime
