/*
 * Turns a WebCall into one curl transfer and its outcome into a WebReply. Fetch makes a new handle
 * for each call, and curl runs onBody and onHeader inside curl_easy_perform, where they fill the
 * reply passed as their user pointer. A failed transfer leaves status at 0 and sets error, but
 * headers and body that had already arrived stay in the reply.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "support/header_fields.h"

namespace tw::testing {
namespace {

// May run several times for one body, hence the append. Returning any count but the one received
// makes curl abort the transfer.
size_t onBody(char* p, size_t size, size_t n, void* user) {
  static_cast<WebReply*>(user)->body.append(p, size * n);
  return size * n;
}

// Collects the header lines of the final answer; a status line starts a new
// answer, so that a "100 Continue" before it leaves nothing behind.
size_t onHeader(char* p, size_t size, size_t n, void* user) {
  auto* r = static_cast<WebReply*>(user);
  std::string_view line(p, size * n);
  if (line.starts_with("HTTP/")) r->headers.clear();
  // Splits at the first colon only: "X-Time: 10:30" gives "X-Time" and "10:30". The blank line
  // ending the head has none and is skipped.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    r->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

}  // namespace

std::string WebReply::Header(std::string_view name) const {
  const std::string* value = FindField(headers, name);
  return value ? *value : "";
}

bool WebReply::Has(std::string_view name) const { return FindField(headers, name) != nullptr; }

std::vector<std::string> WebReply::All(std::string_view name) const {
  return FieldValues(headers, name);
}

WebReply Fetch(const std::string& address, const WebCall& call) {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  WebReply reply;
  if (!initialised) {
    reply.error = "curl_global_init failed";
    return reply;
  }
  CURL* curl = curl_easy_init();
  std::string url = "http://" + address + call.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kWebWait.count() * 1000));
  // Keeps curl from using signals for time-outs, which do not suit a process with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (call.method == "HEAD") {
    // Setting HEAD as a custom method instead would leave curl waiting for a body that never
    // comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (!call.body.empty() || (call.method != "GET" && call.method != "HEAD")) {
    // curl keeps the pointer without copying, so call.body must last through the transfer; the
    // explicit size lets it contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
  // An empty value takes out the header curl would add by itself.
  if (!call.expect_continue) list = curl_slist_append(list, "Expect:");
  list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  // curl does not copy the list either, so it is freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

WebReply Get(const std::string& address, std::string path) {
  return Fetch(address, WebCall{.path = std::move(path)});
}

}  // namespace tw::testing
