// The socket layer's test fixture: a plain TCP client of the API on a real
// port and the requests the tests send with it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_harness.hpp"
#include "infra/text.hpp"
#include "support/raw_client.hpp"

namespace zolvar::testing {

inline std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

inline std::string lower(std::string_view s) { return infra::ascii_lower(s); }

class SocketLayer : public ::testing::Test {
 protected:
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(h.api_port()) + "\r\n"; }
  std::string get_status(bool close = true) const {
    return "GET /v1/status HTTP/1.1\r\n" + host() + (close ? "Connection: close\r\n" : "") + "\r\n";
  }
  // `n` connections, one after the other, each sent `request` and read up
  // to `until`, its reply starting with `status`.
  std::vector<std::unique_ptr<RawClient>> open_clients(int n, const std::string& request, const std::string& until,
                                                       const std::string& status) const {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<RawClient>(h.api_port()));
      clients.back()->send(request);
      EXPECT_EQ(status_line(clients.back()->read_until(until)), status);
    }
    return clients;
  }
  std::string post(const std::string& path, const std::string& body) const {
    return "POST " + path + " HTTP/1.1\r\n" + host() +
           "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  ApiHarness h;
};

}  // namespace zolvar::testing
