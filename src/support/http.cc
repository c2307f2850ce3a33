#include "support/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "support/build_settings.h"

namespace halcyon::http {

namespace {

struct Transfer {
  const Request* req;
  Response resp;
  CURL* curl;
  bool announced = false;

  // Tells the caller about the final answer once, before its first byte.
  bool announce() {
    if (announced) return true;
    announced = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) resp.declared_length = static_cast<std::uint64_t>(length);
    if (req->on_response && !req->on_response(resp.status, resp.declared_length)) {
      resp.stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->announce()) return CURL_WRITEFUNC_ERROR;
  if (t->req->on_data) {
    if (!t->req->on_data(std::string_view(data, n))) {
      t->resp.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->resp.body.append(data, n);
  }
  return n;
}

size_t on_read(char* out, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto n = t->req->read_body(out, size * count);
  if (!n) {
    t->resp.stopped = true;
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Expected<Response> perform(const Request& req) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start the HTTP client"));
  CURL* c = curl.get();
  Transfer t{&req, {}, c};
  char errbuf[CURL_ERROR_SIZE] = {0};

  const char* protocols = build_settings().dev ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Large downloads are streamed to disk: fewer, larger writes.
  if (req.on_data) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (req.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  }
  if (req.stall_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_timeout.count()));
  }
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.read_body) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_size));
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  struct curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for bodies.
  if (req.method != "GET") headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
  if (headers != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(c);
  if ((rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) && t.resp.stopped) return std::move(t.resp);
  if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  t.announce();  // an answer without a body
  return std::move(t.resp);
}

Headers store_auth(const std::string& url, const std::string& token) {
  const std::string prefix = build_settings().store_url + "/";
  if (token.empty() || url.compare(0, prefix.size(), prefix) != 0) return {};
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace halcyon::http
