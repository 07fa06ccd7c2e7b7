// The "http" plug-in: requests built by `fetch` (admitted only by its URL scope), performed by
// `fetch_send` on the run time, with the body read by `fetch_read_body`.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "shell/args.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/plugins/url_scope.hpp"
#include "shell/runtime.hpp"

namespace ravlo::shell {

namespace {

constexpr long kConnectTimeoutMs = 30000;

// The sizes are compared first because std::equal reads as many characters from b as a has;
// unsigned char keeps std::tolower within its defined range.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The function-local static lets the first caller run the global set-up while concurrent callers
// wait, so perform can call this each time before it creates a handle.
void init_curl_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// One request from `fetch` to its last read, found by its rid. The fields up to connect_timeout_ms
// are filled before the request is registered and only read afterwards, so they need no lock. The
// two flags are atomic because other commands may touch them while perform runs.
class HttpRequest final : public Resource {
 public:
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long connect_timeout_ms = kConnectTimeoutMs;

  std::atomic<bool> cancelled{false};
  // Set by the first `fetch_send` and never reset, so a failed or cancelled request needs a new
  // `fetch`.
  std::atomic<bool> sent{false};

  std::mutex mutex;  // guards the response below
  bool has_response = false;
  std::string response_body;
};

// curl may deliver the body in several calls, hence append; returning less than it passed would
// abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called by curl for one header line at a time, status and blank lines included. "Content-Type:
// text/html\r\n" is stored as "Content-Type" and "text/html"; the blank line has no colon and is
// passed over. Repeated names stay separate entries, in order of arrival.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  // A new status line (after a 100 Continue) starts the headers over.
  if (line.starts_with("HTTP/")) headers->clear();
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// A nonzero return makes curl abort, which is how the flag set by `fetch_cancel` stops a blocking
// perform.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpRequest*>(user)->cancelled.load() ? 1 : 0;
}

// Runs the whole transfer on the calling thread. The body collects in a local and reaches the
// request only on success, so `fetch_read_body` cannot see a partial one. An HTTP status such as
// 404 is still a normal reply here; only a failed transfer or a cancel gives an error.
Result<ReplyValue> perform(std::uint32_t rid, const std::shared_ptr<HttpRequest>& request) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return make_error("failed to start the request: out of memory");
  std::string response;
  std::vector<std::pair<std::string, std::string>> headers;
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request->headers)
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
  // Only the schemes a scope can admit; a redirect is answered as it is, never followed to a host
  // the scope did not admit.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Setting a body below turns the request into a POST; the custom method keeps the name the page
  // asked for.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->method.c_str());
  // Without this curl would wait for the body that a HEAD answer announces but does not carry.
  if (request->method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request->body.empty()) {
    // curl keeps only this pointer, so request->body must stay unchanged until curl_easy_perform
    // returns. The explicit size lets the body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request->body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  // curl calls the progress callback only with NOPROGRESS off; without this line check_cancel
  // would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request->connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  // Tested before the curl code, as a cancelled transfer would otherwise be reported as a generic
  // callback abort.
  if (request->cancelled.load()) return make_error("the request was cancelled");
  if (code != CURLE_OK)
    return make_error(fmt::format("request to {} failed: {}", request->url, curl_easy_strerror(code)));
  {
    std::lock_guard lock(request->mutex);
    request->has_response = true;
    request->response_body = std::move(response);
  }
  nlohmann::json answer_headers = nlohmann::json::array();
  for (auto& [name, value] : headers) answer_headers.push_back({name, value});
  return nlohmann::json{{"status", status}, {"url", request->url}, {"headers", answer_headers}, {"rid", rid}};
}

class HttpClientPlugin final : public Plugin {
 public:
  std::string_view key() const override { return "http"; }

  void handle(PluginRequest request) override {
    auto& call = request.call;
    const auto& command = request.command;
    if (command == "fetch_send") {
      auto target = request_arg(call, command);
      if (!target) return respond_to_call(call, make_error(target.error()));
      if (target->second->sent.exchange(true)) return respond_to_call(call, make_error("the request was already sent"));
      if (!call.app) return respond_to_call(call, perform(target->first, target->second));
      // Copied out first, because the statement below moves `call` away.
      auto app = call.app;
      start_async_task(app, send_task(std::move(call), target->first, target->second));
      return;
    }
    respond_to_call(call, run(command, call, join_scopes(request.global_scope, request.command_scope)));
  }

 private:
  // The parameters are taken by value so that they live in the coroutine frame; references could
  // dangle once handle has returned. perform blocks, so the thread that runs this task is held
  // until the transfer ends.
  static asio::awaitable<void> send_task(CommandCall call, std::uint32_t rid, std::shared_ptr<HttpRequest> request) {
    respond_to_call(call, perform(rid, request));
    co_return;
  }

  static Result<std::pair<std::uint32_t, std::shared_ptr<HttpRequest>>> request_arg(const CommandCall& call,
                                                                                    std::string_view command) {
    auto rid = TRY(read_u32_arg(call, command, "rid"));
    return std::pair{rid, TRY(shared_resources().get<HttpRequest>(rid))};
  }

  // Handles the commands that need no network. For `fetch`, the arguments are checked before the
  // request is added to the shared resources, so a refused call leaves no resource behind.
  Result<ReplyValue> run(const std::string& command, CommandCall& call, const ScopeLists& scope) {
    if (command == "fetch") {
      auto request = std::make_shared<HttpRequest>();
      request->url = TRY(read_string_arg(call, command, "url"));
      TRY_VOID(admit_url(scope, request->url));
      if (auto method = TRY(read_optional_string_arg(call, command, "method"))) request->method = *method;
      if (request->method.empty() || request->method.find_first_of(" \r\n\t") != std::string::npos) {
        return make_error(arg_error(command, "method", "expected an HTTP method name"));
      }
      const auto* headers = TRY(read_arg_json(call, command, "headers", Presence::Optional));
      if (headers != nullptr) {
        if (!headers->is_array()) return make_error(arg_error(command, "headers", "expected a list of [name, value]"));
        for (const auto& pair : *headers) {
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            return make_error(arg_error(command, "headers", "expected a list of [name, value]"));
          }
          auto name = pair[0].get<std::string>();
          auto value = pair[1].get<std::string>();
          // A line break would start another header, and a colon would move the split: name "a:b"
          // with value "c" would be read as "a" with "b: c".
          if (name.empty() || (name + value).find_first_of("\r\n") != std::string::npos ||
              name.find(':') != std::string::npos) {
            return make_error(arg_error(command, "headers", "a header name or value is malformed"));
          }
          // The admitted host is the one that is asked for, whatever the page would name.
          if (equals_ignoring_case(name, "host")) {
            return make_error(arg_error(command, "headers", "the Host header is set from the URL"));
          }
          request->headers.emplace_back(std::move(name), std::move(value));
        }
      }
      const auto* data = TRY(read_arg_json(call, command, "data", Presence::Optional));
      if (data != nullptr) {
        if (data->is_string()) {
          request->body = data->get<std::string>();
        } else if (data->is_array()) {
          for (const auto& byte : *data) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
              return make_error(arg_error(command, "data", "expected a string or a list of bytes"));
            }
            request->body.push_back(static_cast<char>(byte.get<std::uint64_t>()));
          }
        } else {
          return make_error(arg_error(command, "data", "expected a string or a list of bytes"));
        }
      }
      if (auto timeout = TRY(read_optional_u32_arg(call, command, "connectTimeout"))) {
        request->connect_timeout_ms = *timeout;
      }
      return nlohmann::json(shared_resources().add(request));
    }
    if (command == "fetch_cancel") {
      auto target = TRY(request_arg(call, command));
      // Only raises the flag: a running transfer ends at curl's next progress call, and a request
      // not yet sent is reported as cancelled when it is sent.
      target.second->cancelled = true;
      return std::monostate{};
    }
    if (command == "fetch_read_body") {
      auto target = TRY(request_arg(call, command));
      std::lock_guard lock(target.second->mutex);
      if (!target.second->has_response) return make_error("the request has no response yet");
      // Copied, not moved out, so the body can be read again.
      Bytes body(target.second->response_body.begin(), target.second->response_body.end());
      return body;
    }
    if (command == "fetch_cancel_body") {
      auto rid = TRY(read_u32_arg(call, command, "rid"));
      // Looked up as an HttpRequest first, so that a failed lookup returns before anything is
      // closed. A transfer under way holds its own shared_ptr, so the request outlives the close.
      TRY(shared_resources().get<HttpRequest>(rid));
      shared_resources().close(rid);
      return std::monostate{};
    }
    return make_error(command_not_found(call.name));
  }
};

}  // namespace

std::unique_ptr<Plugin> http_client_plugin() {
  return std::make_unique<HttpClientPlugin>();
}

}  // namespace ravlo::shell
