/*
 * Builds the set of service URLs. endpoints_under derives the account origin, the registry URL and
 * three built-in model download URLs from one origin. default_endpoints uses the fixed account
 * origin but sends those three downloads to a public hosting site. is_loopback_http_origin checks
 * whether an origin is plain http to this machine.
 */
#include "infra/endpoints.hpp"

namespace zolvar::infra {

namespace {
constexpr const char* kAccountOrigin = "https://api.zolvar.com";
}

// origin is not checked; every URL is the origin followed by a fixed path.
Endpoints endpoints_under(const std::string& origin) {
  Endpoints e;
  e.account_origin = origin;
  e.model_registry_url = origin + "/v1/models/registry";
  e.builtin_download_urls = {
      {"phi-3-mini", origin + "/models/phi-3-mini.gguf"},
      {"mistral-7b-instruct", origin + "/models/mistral-7b-instruct.gguf"},
      {"qwen2.5-coder-3b", origin + "/models/qwen2.5-coder-3b.gguf"},
  };
  return e;
}

bool is_loopback_http_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (origin.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = origin.substr(kScheme.size());
  bool host_ok = false;
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest.substr(0, host.size()) == host) {
      rest.remove_prefix(host.size());
      host_ok = true;
      break;
    }
  }
  if (!host_ok) return false;
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
  for (char c : rest.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

Endpoints default_endpoints() {
  Endpoints e = endpoints_under(kAccountOrigin);
  // The built-in models come from the public model-hosting site.
  e.builtin_download_urls = {
      {"phi-3-mini",
       "https://huggingface.co/microsoft/Phi-3-mini-4k-instruct-gguf/resolve/main/"
       "Phi-3-mini-4k-instruct-q4.gguf"},
      {"mistral-7b-instruct",
       "https://huggingface.co/TheBloke/Mistral-7B-Instruct-v0.2-GGUF/resolve/main/"
       "mistral-7b-instruct-v0.2.Q4_K_M.gguf"},
      {"qwen2.5-coder-3b",
       "https://huggingface.co/Qwen/Qwen2.5-Coder-3B-Instruct-GGUF/resolve/main/"
       "qwen2.5-coder-3b-instruct-q4_k_m.gguf"},
  };
  return e;
}

}  // namespace zolvar::infra
