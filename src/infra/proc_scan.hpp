// What /proc tells about the processes of this machine: who belongs to a
// process group, who listens on a TCP port, and with which command line.
//
// Every answer is a snapshot read from /proc at the time of the call; a
// process may start or end right after it. Processes of other users whose
// entries this process may not read are left out where noted. Plain reads
// of /proc only: no lock, no state, safe from any thread. Nothing here fails:
// what cannot be read counts as absent (or, for listens_on, as unknown).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zolvar::infra {

// The processes of process group `pgid` that have not ended (zombies, which
// have ended but are not yet reaped, are left out), in no particular order.
std::vector<pid_t> live_group_members(pid_t pgid);

// Whether `pid` is a process that has not ended (a zombie has).
bool process_alive(pid_t pid);

// When `pid` started, in clock ticks since boot, as /proc/<pid>/stat writes
// it (a zombie keeps its value); empty when it cannot be read. Two processes
// that held the same id one after the other differ in it.
std::string process_start_ticks(pid_t pid);

// The process group of `pid`; nullopt when it cannot be read.
std::optional<pid_t> process_group(pid_t pid);

// Whether `pid` itself holds a socket listening on TCP `port` (any address,
// IPv4 or IPv6) of its network namespace. nullopt when /proc cannot tell
// (the entries are gone or not readable).
std::optional<bool> process_listens_on(pid_t pid, std::uint16_t port);

// The processes whose open descriptors include a socket listening on TCP
// `port` in this process's network namespace. Processes whose descriptors
// cannot be read are missing, so an empty answer does not prove the port
// free (see port_in_use).
std::vector<pid_t> listeners_on_port(std::uint16_t port);

// Whether binding `host`:`port` for listening would fail because the address
// is in use (the test binds a socket of its own with SO_REUSEADDR, as servers
// do, and closes it again). False when `host` does not resolve or the test
// fails for another reason: then the server reports what it meets.
bool port_in_use(const std::string& host, std::uint16_t port);

// The arguments of `pid`'s command line, program first; empty when the
// process is gone or its command line cannot be read.
std::vector<std::string> command_line(pid_t pid);

// The short program name of `pid` (/proc/<pid>/comm without its newline);
// empty when it cannot be read.
std::string program_name(pid_t pid);

}  // namespace zolvar::infra
