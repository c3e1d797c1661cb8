#include "infra/http_client.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "infra/owned.hpp"
#include "infra/text.hpp"

namespace zolvar::infra {

namespace {

// Idle easy handles kept per client. A handle keeps its live connections
// across curl_easy_reset, so reusing handles is what pools connections.
constexpr std::size_t kMaxIdleHandles = 8;
constexpr long kMaxRedirects = 10;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

using EasyHandle = Owned<CURL, curl_easy_cleanup>;
using MultiHandle = Owned<CURLM, curl_multi_cleanup>;
using Slist = Owned<curl_slist, curl_slist_free_all>;

// The descriptors of this process that a started program would inherit.
std::set<int> inheritable_descriptors() {
  std::set<int> out;
  DIR* dir = ::opendir("/proc/self/fd");  // opened close-on-exec
  if (!dir) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(static_cast<int>(fd));
  }
  ::closedir(dir);
  return out;
}

// A multi handle with its wake-up socket pair made close-on-exec: libcurl
// 7.88 opens that pair without the flag, and no option reaches it. The flag
// is set right after the pair exists, on the descriptors that appeared
// without it meanwhile. (curl_easy_perform would open the same pair inside
// every easy handle, out of reach; driving each transfer through a multi
// handle of our own is what lets us see it.)
MultiHandle make_multi() {
  const std::set<int> before = inheritable_descriptors();
  MultiHandle multi(curl_multi_init());
  if (!multi) return multi;
  for (const int fd : inheritable_descriptors()) {
    if (before.count(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

// An easy handle and the multi handle that runs its transfers; the multi
// handle keeps the live connections between them, so reusing the pair is
// what pools connections.
struct TransferHandle {
  EasyHandle easy;
  MultiHandle multi;
  explicit operator bool() const { return easy && multi; }
};

TransferHandle make_transfer_handle() { return TransferHandle{EasyHandle(curl_easy_init()), make_multi()}; }

// Runs the transfer set up on `h.easy` to its end, as curl_easy_perform
// would, or until `cancel` (may be null) is cancelled: its wake-up ends the
// wait for the network at once, and removing the handle mid-transfer closes
// the connection, so the peer learns that nobody reads any more.
CURLcode run_transfer(const TransferHandle& h, HttpCancel* cancel) {
  CURLM* multi = h.multi.get();
  if (cancel && !cancel->attach([multi] { curl_multi_wakeup(multi); })) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, h.easy.get()) != CURLM_OK) {
    if (cancel) cancel->detach();
    return CURLE_FAILED_INIT;
  }
  std::optional<CURLcode> result;
  while (!result) {
    if (cancel && cancel->cancelled()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy.get()) result = msg->data.result;
    if (result) break;
    if (mc == CURLM_OK && running) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    // The multi interface itself failed (or ended without a result, which
    // it does not do): a fault of libcurl's own.
    if (mc != CURLM_OK || !running) result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  curl_multi_remove_handle(multi, h.easy.get());
  // The multi handle may go back to the pool or away once this returns.
  if (cancel) cancel->detach();
  return *result;
}

// Per-transfer state shared with the libcurl callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const HttpStreamHandler* handler = nullptr;
  // A 3xx with a Location leads on to another response only when followed.
  bool follow_redirects = true;
  HttpResponseHead head;
  long pending_status = 0;
  bool pending_has_location = false;
  // The final response's head has been read completely (no redirect or 1xx
  // follows). A failure after this point is a failure of the body.
  bool head_complete = false;
  bool head_delivered = false;
  bool cancelled = false;
  // The idle limit: when a byte last arrived, and whether the limit ended
  // the transfer.
  std::optional<std::chrono::milliseconds> idle_limit;
  std::chrono::steady_clock::time_point last_received = std::chrono::steady_clock::now();
  bool idle_expired = false;
};

// libcurl's sockets, close-on-exec from the moment they exist: a connection
// that waits in the handle pool would otherwise be inherited by every
// process started meanwhile (llama-server, a restarted instance).
curl_socket_t open_socket_callback(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Called by libcurl often while bytes flow and about once a second while
// none do; ends the transfer once nothing has arrived for the idle limit.
// (libcurl's own low-speed check averages over a window of several seconds
// that also counts the bytes sent, so a silent server answering a POST
// would be noticed late.)
int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.idle_limit && std::chrono::steady_clock::now() - t.last_received >= *t.idle_limit) {
    t.idle_expired = true;
    return 1;
  }
  return 0;
}

bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// The body length the head declares: Content-Length made of digits only,
// unless the body is chunked (then the length header is meaningless).
std::optional<std::uint64_t> declared_length(const HttpResponseHead& head) {
  if (auto te = head.header("Transfer-Encoding"); te && !te->empty()) return std::nullopt;
  auto cl = head.header("Content-Length");
  if (!cl || cl->empty() || cl->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *cl) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Builds the head from what libcurl knows once the final head was read.
void fill_head_from_handle(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) t.head.status = status;
  t.head.content_length = declared_length(t.head);
  char* url = nullptr;
  if (curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t.head.effective_url = url;
}

bool deliver_head(Transfer& t) {
  if (t.head_delivered) return true;
  t.head_delivered = true;
  fill_head_from_handle(t);
  if (t.handler && t.handler->on_head && !t.handler->on_head(t.head)) {
    t.cancelled = true;
    return false;
  }
  return true;
}

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_received = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  // Once the final head is complete, further header lines are trailers.
  if (t.head_complete) return n;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (the first, a redirect target, or after a 1xx).
    t.head.headers.clear();
    t.pending_has_location = false;
    t.pending_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      long code = 0;
      for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
      }
      t.pending_status = code;
    }
    return n;
  }
  if (trim_ascii_space(line).empty()) {
    const bool informational = t.pending_status >= 100 && t.pending_status < 200;
    const bool redirect =
        t.follow_redirects && t.pending_status >= 300 && t.pending_status < 400 && t.pending_has_location;
    if (!informational && !redirect) {
      t.head_complete = true;
      t.head.status = t.pending_status;
      // The head goes out as soon as it is complete, before any body byte
      // (a failure right after the head then still finds the receiver ready).
      try {
        if (!deliver_head(t)) return 0;
      } catch (...) {
        t.cancelled = true;
        return 0;
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(trim_ascii_space(line.substr(0, colon)));
    std::string value(trim_ascii_space(line.substr(colon + 1)));
    if (ascii_iequal(name, "Location")) t.pending_has_location = true;
    t.head.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_received = std::chrono::steady_clock::now();
  try {
    if (!deliver_head(t)) return 0;
    if (n > 0 && t.handler && t.handler->on_data && !t.handler->on_data(std::string_view(data, n))) {
      t.cancelled = true;
      return 0;
    }
  } catch (...) {
    // A callback must not throw across libcurl; treat it as a stop.
    t.cancelled = true;
    return 0;
  }
  return n;
}

HttpError classify(CURLcode rc, const Transfer& t, const char* errbuf) {
  HttpError e;
  e.curl_code = static_cast<int>(rc);
  e.message = (errbuf && errbuf[0]) ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (t.cancelled) {
    e.kind = HttpErrorKind::Cancelled;
    e.message = "transfer stopped by the receiver";
  } else if (t.idle_expired) {
    e.kind = t.head_complete ? HttpErrorKind::Body : HttpErrorKind::Timeout;
    e.curl_code = static_cast<int>(CURLE_OPERATION_TIMEDOUT);
    e.message = fmt::format("nothing received for {} ms", t.idle_limit->count());
  } else if (t.head_complete) {
    e.kind = HttpErrorKind::Body;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    e.kind = HttpErrorKind::Timeout;
  } else if (is_connect_failure(rc)) {
    e.kind = HttpErrorKind::Connect;
  } else {
    e.kind = HttpErrorKind::Other;
  }
  return e;
}

HttpError other_error(std::string message) { return HttpError{HttpErrorKind::Other, std::move(message), 0}; }

}  // namespace

void HttpCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Under the lock, so that the transfer cannot detach, and its multi
  // handle go, while it is being woken.
  if (wake_) wake_();
}

bool HttpCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool HttpCancel::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  wake_ = std::move(wake);
  return true;
}

void HttpCancel::detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

bool is_web_url(std::string_view url) {
  const auto starts_with = [url](std::string_view prefix) {
    return url.size() >= prefix.size() && ascii_iequal(url.substr(0, prefix.size()), prefix);
  };
  return starts_with("http://") || starts_with("https://");
}

bool http_global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::post_json(std::string url, const Json& body, HttpHeaders headers) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

std::optional<std::string_view> http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string http_status_text(long status) {
  auto reason = http_reason_phrase(status);
  return std::to_string(status) + " " + std::string(reason.value_or("<unknown status code>"));
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return v;
  return std::nullopt;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  std::mutex idle_mutex;  // guards `idle` only; never held during a transfer
  std::vector<TransferHandle> idle;

  TransferHandle acquire() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        TransferHandle h = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(h.easy.get());
        return h;
      }
    }
    return make_transfer_handle();
  }

  void release(TransferHandle h) {
    std::lock_guard lock(idle_mutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }

  HttpResult<HttpResponseHead> perform(const HttpRequest& request, const HttpStreamHandler& handler);
};

HttpResult<HttpResponseHead> HttpClient::Impl::perform(const HttpRequest& request, const HttpStreamHandler& handler) {
  if (!http_global_init()) return tl::unexpected(other_error("libcurl could not be initialised"));
  TransferHandle handle = acquire();
  if (!handle) return tl::unexpected(other_error("libcurl handle could not be created"));
  CURL* h = handle.easy.get();

  Transfer t;
  t.handle = h;
  t.handler = &handler;
  t.follow_redirects = options.follow_redirects;
  char errbuf[CURL_ERROR_SIZE] = {0};

  Slist headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // Without this libcurl waits up to a second for "100 Continue" before
  // sending a body larger than 1 KiB.
  if (request.body) add_header("Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket_callback);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (options.total_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (options.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  if (options.receive_buffer_size)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(*options.receive_buffer_size));
  if (options.idle_timeout) {
    t.idle_limit = options.idle_timeout;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    // POST stays a plain POST so that 301/302/303 turn it into GET like
    // every browser; other methods are sent as given.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = run_transfer(handle, handler.cancel.get());
  if (rc != CURLE_OK && handler.cancel && handler.cancel->cancelled()) t.cancelled = true;
  // Detach the per-call buffers before the handle goes back to the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  HttpResult<HttpResponseHead> result;
  if (rc != CURLE_OK) {
    result = tl::unexpected(classify(rc, t, errbuf));
  } else if (!t.head_delivered && !deliver_head(t)) {
    // An empty body: the head goes out now, after the transfer.
    result = tl::unexpected(classify(CURLE_WRITE_ERROR, t, errbuf));
  } else {
    result = std::move(t.head);
  }
  release(std::move(handle));
  return result;
}

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  http_global_init();
}

HttpClient::~HttpClient() = default;

HttpResult<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  if (!http_global_init()) return tl::unexpected(other_error("libcurl could not be initialised"));
  TransferHandle probe = make_transfer_handle();
  if (!probe) return tl::unexpected(other_error("libcurl handle could not be created"));
  auto client = std::make_shared<HttpClient>(std::move(options));
  client->impl_->release(std::move(probe));
  return client;
}

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  HttpStreamHandler collect;
  collect.on_data = [&response](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  auto head = impl_->perform(request, collect);
  if (!head) return tl::unexpected(std::move(head).error());
  response.head = std::move(*head);
  return response;
}

HttpResult<HttpResponse> HttpClient::get(const std::string& url) const { return send(HttpRequest::get(url)); }

HttpResult<HttpResponse> HttpClient::post_json(const std::string& url, const Json& body, HttpHeaders headers) const {
  return send(HttpRequest::post_json(url, body, std::move(headers)));
}

HttpResult<HttpResponseHead> HttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler) const {
  return impl_->perform(request, handler);
}

}  // namespace zolvar::infra
