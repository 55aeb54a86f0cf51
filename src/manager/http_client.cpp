#include "manager/http_client.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/ascii.h"

namespace tw::manager {
namespace {

// The longest one wait for socket activity lasts; a stop request wakes it
// sooner, and libcurl shortens it for its own timers.
constexpr int kPollSliceMs = 1000;
// Received header lines beyond this many bytes are not kept.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer gathers; the callbacks below fill it on the calling
// thread, inside curl_multi_perform.
struct Transfer {
  HttpResponse resp;
  size_t header_bytes = 0;
  std::stop_token stop;
};

// A header line or part of one without the white space and line end around it.
std::string_view trim(std::string_view s) { return TrimAscii(s, " \t\r\n"); }

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  const size_t room = kMaxResponseBody - t->resp.body.size();
  if (len > room) {
    // The rest is not wanted: keep what fits and end the transfer here. The
    // resulting write error is taken as success in Do.
    t->resp.body.append(data, room);
    t->resp.truncated = true;
    return 0;
  }
  t->resp.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line = trim(std::string_view(data, len));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) came before, so
    // what was gathered belongs to that one.
    t->resp.headers.clear();
    t->resp.reason.clear();
    t->header_bytes = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) t->resp.reason = std::string(trim(rest.substr(sp2 + 1)));
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || t->header_bytes + len > kMaxHeaderBytes) return len;
  t->header_bytes += len;
  t->resp.headers.push_back(
      {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop.stop_requested() ? 1 : 0;
}

bool validMethod(std::string_view m) {
  return !m.empty() &&
         std::all_of(m.begin(), m.end(), [](unsigned char c) { return std::isupper(c) != 0; });
}

// A header line may not be split or cut by what it carries.
bool validHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool validHeaderName(std::string_view s) {
  return !s.empty() && validHeaderText(s) && s.find_first_of(": \t") == std::string_view::npos;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string HttpResponse::StatusLine() const {
  if (reason.empty()) return std::to_string(status);
  return std::to_string(status) + " " + reason;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Parses `url` as the transfer will (libcurl's own parser), accepting any
// scheme so that a refused one can still be named in the error.
std::unique_ptr<CURLU, UrlDeleter> parseURL(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return nullptr;
  const std::string text(url);
  if (text.find('\0') != std::string::npos ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return u;
}

// One part of a parsed URL, or empty when it has none.
std::string urlPart(CURLU* u, CURLUPart what) {
  char* part = nullptr;
  if (curl_url_get(u, what, &part, 0) != CURLUE_OK || part == nullptr) return "";
  std::string s(part);
  curl_free(part);
  return s;
}

std::string redact(CURLU* u) {
  std::string host = urlPart(u, CURLUPART_HOST);
  if (host.empty()) return "";
  const std::string scheme = AsciiLower(urlPart(u, CURLUPART_SCHEME));
  std::string port = urlPart(u, CURLUPART_PORT);
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace

std::string RedactURL(std::string_view url) {
  globalInit();
  auto u = parseURL(url);
  return u ? redact(u.get()) : "";
}

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) { globalInit(); }

namespace {

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The request's header lines as libcurl takes them, with "Expect:" added for
// a body. Fails for a header that could split or cut a line, and when memory
// runs out; `where` begins each message.
Result<HeaderList> headerLines(const HttpRequest& req, const std::string& where) {
  HeaderList headers;
  auto addHeader = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& h : req.headers) {
    if (!validHeaderName(h.name) || !validHeaderText(h.value)) {
      return Errorf("{}: invalid header {}", where, h.name);
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!addHeader(line)) return Errorf("{}: out of memory", where);
  }
  // No waiting for a "100 Continue" before sending a large body.
  if (!req.body.empty() && !addHeader("Expect:")) return Errorf("{}: out of memory", where);
  return headers;
}

// Sets up `h` to send `req` to `url` with `headers`, gathering the answer
// into `t`, all of it within `timeout`.
void setOptions(CURL* h, const HttpRequest& req, CURLU* url, curl_slist* headers, Transfer& t,
                std::chrono::milliseconds timeout) {
  // The URL exactly as parsed for the messages of Do.
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // HTTP/1.1 always: its status line carries the reason phrase that failure
  // messages show, which HTTP/2 answers lack.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!req.body.empty() || req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

// How a transfer that ran ended: cut short by a stop, or with libcurl's code.
struct Ending {
  bool cancelled = false;
  CURLcode result = CURLE_OK;
};

// Runs the transfer of `h`, already added to `multi`, until it ends or
// `stop` is requested. A failure of the multi interface itself is returned
// with `where` in front, after `h` has been taken out of `multi`.
Result<Ending> runTransfer(CURLM* multi, CURL* h, std::stop_token stop, const std::string& where) {
  Ending ending;
  {
    // Wakes the wait below the moment a stop is requested; the progress
    // callback covers the time spent inside libcurl between waits. Destroyed
    // before the handles it refers to.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      if (stop.stop_requested()) {
        ending.cancelled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(multi, h);
        return Errorf("{}: {}", where, curl_multi_strerror(mc));
      }
      if (running == 0) break;
      mc = curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(multi, h);
        return Errorf("{}: {}", where, curl_multi_strerror(mc));
      }
    }
  }
  if (!ending.cancelled) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) ending.result = msg->data.result;
    }
  }
  return ending;
}

}  // namespace

Result<HttpResponse> HttpClient::Do(const HttpRequest& req, std::stop_token stop) {
  if (!validMethod(req.method)) return Error("invalid method");
  auto url = parseURL(req.url);
  const std::string target = url ? redact(url.get()) : "";
  if (target.empty()) return Errorf("{}: invalid URL", req.method);
  const std::string where = req.method + " " + target;

  TW_ASSIGN_OR_RETURN(HeaderList headers, headerLines(req, where));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Errorf("{}: out of memory", where);

  Transfer t;
  t.stop = stop;
  CURL* h = easy.get();
  setOptions(h, req, url.get(), headers.get(), t, timeout_);
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return Errorf("{}: out of memory", where);
  }
  TW_ASSIGN_OR_RETURN(const Ending ending, runTransfer(multi.get(), h, stop, where));
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_multi_remove_handle(multi.get(), h);

  CURLcode result = ending.result;
  if (ending.cancelled || result == CURLE_ABORTED_BY_CALLBACK) {
    return Status(Status::Code::kCancelled, where + ": request cancelled");
  }
  if (result == CURLE_WRITE_ERROR && t.resp.truncated) result = CURLE_OK;
  if (result == CURLE_OPERATION_TIMEDOUT) {
    return Status(Status::Code::kTimeout, where + ": " + curl_easy_strerror(result));
  }
  if (result != CURLE_OK) return Errorf("{}: {}", where, curl_easy_strerror(result));
  t.resp.status = static_cast<int>(code);
  return std::move(t.resp);
}

}  // namespace tw::manager
