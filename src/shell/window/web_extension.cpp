// Loaded by WebKit into the page's process. Gives the bridge one function that hands a large
// body's bytes (a Uint8Array, read in place) to the shell over a private socket, framed with the
// upload they belong to. WebKit turns a fetch body of many MiB into a request far more slowly
// than a socket takes the same bytes. The function exists only in the main frame of our own
// content, under a name that only the bridge knows and removes before any page script runs.
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "shell/window/frame_wire.hpp"

namespace {

namespace wire = ravlo::shell::window::wire;

// One write for the writer thread: a frame's header and, for a part, the array's own memory,
// which `hold` keeps alive (and, since native code has read it, where it is) until written.
struct Job {
  wire::FrameHeader header;
  const void* data = nullptr;
  JSCValue* hold = nullptr;
};

struct Road {
  std::string property;    // the global the bridge takes the function from
  std::string origin;      // our own content, "ravlo://localhost"
  std::uint64_t page = 0;  // the main frame's current document
  std::mutex mutex;
  std::condition_variable wanted;
  std::deque<Job> jobs;
  int socket = -1;
  std::size_t unwritten = 0;  // jobs taken and not yet written
};

Road* road = nullptr;  // one per page process, kept for its whole life

bool own_content(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view url(uri);
  if (!url.starts_with(road->origin)) return false;
  auto rest = url.substr(road->origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Writes every byte of `parts` or fails.
bool send_all(int socket, iovec* parts, int count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    auto left = static_cast<std::size_t>(sent);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// JavaScript values are let go on the page's thread, whose loop runs the default main context;
// always queued, never run on the writer thread.
void release(JSCValue* hold) {
  if (hold == nullptr) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer value) {
        g_object_unref(value);
        return G_SOURCE_REMOVE;
      },
      hold, nullptr);
}

// The writer thread: bodies are written while the page goes on. A channel that breaks is closed
// and what was still to be written is dropped; later bodies take fetch, and the shell drops what
// came of the broken ones.
void write_jobs() {
  std::unique_lock lock(road->mutex);
  for (;;) {
    road->wanted.wait(lock, [] { return !road->jobs.empty(); });
    Job job = road->jobs.front();
    road->jobs.pop_front();
    int socket = road->socket;
    lock.unlock();
    iovec parts[2] = {{&job.header, sizeof job.header}, {const_cast<void*>(job.data), job.header.length}};
    bool sent = socket >= 0 && send_all(socket, parts, job.header.length > 0 ? 2 : 1);
    release(job.hold);
    lock.lock();
    --road->unwritten;
    if (!sent && socket >= 0 && road->socket == socket) {
      ::close(socket);
      road->socket = -1;
    }
  }
}

// With the lock held.
void queue(const Job& job) {
  road->jobs.push_back(job);
  ++road->unwritten;
  road->wanted.notify_one();
}

bool whole_number(double value) {
  return value >= 0 && value <= 9007199254740992.0 && std::floor(value) == value;
}

struct Document {
  std::uint64_t page;
};

// sendPart(upload, offset, total, binary, bytes): the bytes are written after it returns, by the
// writer thread; the caller leaves them as they are until the call naming them is answered.
// Answers the page's number, which the call names with its upload, or 0 when nothing was taken
// (the bridge then sends the body through fetch).
double send_part(double upload, double offset, double total, gboolean binary, JSCValue* bytes, gpointer data) {
  const auto* document = static_cast<const Document*>(data);
  if (document->page != road->page) return 0;
  if (!whole_number(upload) || upload < 1 || !whole_number(offset) || !whole_number(total)) return 0;
  if (!jsc_value_is_typed_array(bytes)) return 0;
  auto type = jsc_value_typed_array_get_type(bytes);
  if (type != JSC_TYPED_ARRAY_UINT8 && type != JSC_TYPED_ARRAY_UINT8_CLAMPED) return 0;
  gsize length = 0;
  void* at = jsc_value_typed_array_get_data(bytes, &length);
  wire::FrameHeader header{wire::FrameKind::part,
                           binary ? wire::BodyKind::bytes : wire::BodyKind::json,
                           road->page,
                           static_cast<std::uint64_t>(upload),
                           static_cast<std::uint64_t>(offset),
                           static_cast<std::uint64_t>(total),
                           length};
  std::lock_guard lock(road->mutex);
  if (road->socket < 0) return 0;
  queue(Job{header, at, length > 0 ? static_cast<JSCValue*>(g_object_ref(bytes)) : nullptr});
  return static_cast<double>(road->page);
}

// pending(): how many of the writes taken are still to be done; the call naming an upload goes
// once it is 0, so the shell finds every byte on its socket.
double pending(gpointer) {
  std::lock_guard lock(road->mutex);
  return static_cast<double>(road->unwritten);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: whatever the one before it left open on the channel is gone.
  ++road->page;
  {
    std::lock_guard lock(road->mutex);
    if (road->socket >= 0) queue(Job{{wire::FrameKind::new_page, wire::BodyKind::json, road->page, 0, 0, 0, 0}});
  }
  if (!own_content(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(
      context, "sendPart", G_CALLBACK(send_part), new Document{road->page},
      [](gpointer data) { delete static_cast<Document*>(data); }, G_TYPE_DOUBLE, 5, G_TYPE_DOUBLE, G_TYPE_DOUBLE,
      G_TYPE_DOUBLE, G_TYPE_BOOLEAN, JSC_TYPE_VALUE);
  JSCValue* count = jsc_value_new_function(context, "pending", G_CALLBACK(pending), nullptr, nullptr, G_TYPE_DOUBLE, 0);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, road->property.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  jsc_value_object_define_property_data(global, (road->property + "Pending").c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        count);
  g_object_unref(global);
  g_object_unref(count);
  g_object_unref(function);
  g_object_unref(context);
}

void on_channel(GObject* extension, GAsyncResult* result, gpointer) {
  WebKitUserMessage* reply =
      webkit_web_extension_send_message_to_context_finish(WEBKIT_WEB_EXTENSION(extension), result, nullptr);
  if (reply == nullptr) return;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  gint count = 0;
  gint* taken = fds != nullptr ? g_unix_fd_list_steal_fds(fds, &count) : nullptr;
  for (gint i = 0; i < count; ++i) {
    if (i > 0) {
      ::close(taken[i]);
      continue;
    }
    std::lock_guard lock(road->mutex);
    if (road->socket >= 0) ::close(road->socket);
    road->socket = taken[i];
  }
  g_free(taken);
  g_object_unref(reply);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  if (user_data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE("(ss)"))) return;
  const char* property = nullptr;
  const char* origin = nullptr;
  g_variant_get(const_cast<GVariant*>(user_data), "(&s&s)", &property, &origin);
  road = new Road{property, origin};
  std::thread(write_jobs).detach();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  // The shell answers with its socket's other end; until then the bridge uses fetch.
  webkit_web_extension_send_message_to_context(extension, webkit_user_message_new(wire::channel_message, nullptr),
                                               nullptr, on_channel, nullptr);
}
