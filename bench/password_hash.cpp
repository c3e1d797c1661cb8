// How long does the offline verifier's password derivation take here?
//
// Derives an Argon2id hash (as sign-in and sign-up do for each new offline
// credential, and offline sign-in does to verify) with the production
// limits and with libsodium's interactive and moderate limits for
// comparison, several rounds each, and prints the fastest, median and
// slowest time per limit set in milliseconds. The production limits must
// stay under 500 ms. Usage: bench_password_hash [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "infra/password_hash.hpp"

using namespace zolvar;

namespace {

struct Candidate {
  const char* name;
  infra::PasswordHashLimits limits;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto salt = infra::random_hex(infra::kPasswordSaltBytes);
  if (!salt) {
    std::fprintf(stderr, "no random source\n");
    return 1;
  }
  const Candidate candidates[] = {
      {"production", infra::default_password_limits()},
      {"interactive", infra::interactive_password_limits()},
      {"moderate", {3, 256ull << 20}},
      {"2 x 128 MiB", {2, 128ull << 20}},
  };
  for (const auto& c : candidates) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto hash = infra::derive_password_hash("correct horse battery staple", *salt, c.limits);
      const auto end = std::chrono::steady_clock::now();
      if (!hash) {
        std::fprintf(stderr, "%s: %s\n", c.name, hash.error().message().c_str());
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-12s ops=%llu mem=%llu MiB: fastest %.0f ms, median %.0f ms, slowest %.0f ms\n", c.name,
                static_cast<unsigned long long>(c.limits.ops_limit),
                static_cast<unsigned long long>(c.limits.mem_limit >> 20), ms.front(), ms[ms.size() / 2], ms.back());
  }
  return 0;
}
