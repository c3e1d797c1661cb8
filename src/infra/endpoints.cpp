#include "infra/endpoints.hpp"

namespace zolvar::infra {

namespace {
constexpr const char* kAccountOrigin = "https://api.zolvar.com";
}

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
