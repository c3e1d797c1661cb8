// RawClient: a plain TCP client of a server on loopback, for tests that
// speak HTTP byte by byte and look at the server's end of the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "infra/file.hpp"

namespace zolvar::testing {

// A plain TCP client that sends bytes and reads until the server closes.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = fd_.get();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool connected() const { return connected_; }
  // How long a read waits for the next byte (20 s unless set).
  void set_receive_timeout(std::chrono::milliseconds limit) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything until the server closes (or 20 s pass without a byte).
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads until `marker` has arrived.
  std::string read_until(const std::string& marker) {
    std::string out;
    char buf[4096];
    while (out.find(marker) == std::string::npos) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void close_now() { fd_.reset(); }
  // Whether the server still holds its end of this connection open. A
  // server that drops a client with unsent bytes queued closes before the
  // client can see it (the close comes after those bytes), so this looks at
  // the server's socket itself: it shares this process's TCP table, where
  // its local address is this client's peer and it stays ESTABLISHED until
  // it is closed.
  bool server_end_open() const {
    const auto row = server_end();
    return row && row->state == "01";
  }
  // Whether the server has read everything this client sent: its end's
  // receive queue is empty.
  bool server_read_all() const {
    const auto row = server_end();
    return row && row->queues.size() > 9 && row->queues.substr(9) == "00000000";
  }

 private:
  struct TcpRow {
    std::string state;
    std::string queues;  // "tx_queue:rx_queue" in hex
  };
  // The server's socket in the TCP table, or none once it is gone.
  std::optional<TcpRow> server_end() const {
    sockaddr_in mine{}, peer{};
    socklen_t mine_size = sizeof mine, peer_size = sizeof peer;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0 ||
        ::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
      return std::nullopt;
    // The kernel writes an address as the 32-bit value in memory order and
    // the port as a number, both in upper-case hex.
    const auto field = [](const sockaddr_in& a) {
      return fmt::format("{:08X}:{:04X}", a.sin_addr.s_addr, ntohs(a.sin_port));
    };
    const std::string local = field(peer), remote = field(mine);
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream row(line);
      std::string slot, from, to;
      TcpRow found;
      row >> slot >> from >> to >> found.state >> found.queues;
      if (from == local && to == remote) return found;
    }
    return std::nullopt;
  }

  infra::UniqueFd fd_;
  bool connected_ = false;
};

}  // namespace zolvar::testing
