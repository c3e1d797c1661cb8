/*
 * Finds a free loopback port by binding a TCP socket to port 0 and reading back the port the
 * kernel assigned.
 */
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "infra/file.hpp"

namespace zolvar::testing {

std::uint16_t free_port() {
  const infra::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  // The socket closes on return, releasing the port for the caller to bind.
  return ntohs(addr.sin_port);
}

}  // namespace zolvar::testing
