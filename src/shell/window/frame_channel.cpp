#include "shell/window/frame_channel.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "shell/os.hpp"
#include "shell/window/backend.hpp"

namespace ravlo::shell::window {

namespace {

constexpr const char* not_whole = "the call's body did not arrive whole";

std::string above_limit(std::size_t total) {
  return fmt::format("call refused: its body of {} bytes is above the limit of {} bytes", total, max_call_body);
}

}  // namespace

Result<UploadBudget::Hold> UploadBudget::reserve(const std::shared_ptr<UploadBudget>& budget, std::size_t total) {
  {
    std::lock_guard lock(budget->m_mutex);
    if (budget->m_open >= max_open) return make_error("too many calls are arriving in parts at once");
    // All open uploads together stay within the one-call limit.
    if (total > max_call_body || budget->m_held + total > max_call_body)
      return make_error(fmt::format("call refused: its body is above the limit of {} bytes", max_call_body));
    ++budget->m_open;
    budget->m_held += total;
  }
  return Hold(nullptr, [budget, total](void*) {
    std::lock_guard lock(budget->m_mutex);
    --budget->m_open;
    budget->m_held -= total;
  });
}

struct ChannelUploads::Upload {
  // Counts the upload from its first part until the table lets it go (a call took it, or it was
  // dropped) and the reader has stopped writing into it.
  UploadBudget::Hold hold;
  bool binary = false;
  std::size_t total = 0;
  std::size_t received = 0;
  // Parts being written into the buffer right now (by the reader, outside the lock).
  int writing = 0;
  std::map<std::size_t, std::size_t> pieces;  // offset -> end of each part placed
  std::string text;
  Bytes bytes;
  // Set once the preparing thread has read the whole body's arguments.
  std::optional<Result<CallArgs>> args;

  // Parts that never overlap and add up to the total cover every byte, none left unwritten.
  bool add_piece(std::size_t offset, std::size_t end) {
    auto next = pieces.lower_bound(offset);
    if (next != pieces.end() && next->first < end) return false;
    if (next != pieces.begin() && std::prev(next)->second > offset) return false;
    if (end > offset) pieces.emplace(offset, end);
    return true;
  }
  bool whole() const { return writing == 0 && received == total; }
  char* data() { return binary ? reinterpret_cast<char*>(bytes.data()) : text.data(); }
  TakenBody take_body() { return TakenBody{total, std::move(*args)}; }
};

ChannelUploads::ChannelUploads(std::shared_ptr<UploadBudget> budget) : m_budget(std::move(budget)) {}

ChannelUploads::~ChannelUploads() {
  close();
}

void ChannelUploads::forget(std::map<Key, std::shared_ptr<Upload>>::iterator at) {
  m_uploads.erase(at);
}

void ChannelUploads::start_page(std::uint64_t page, Settled& settled) {
  m_uploads.clear();
  // Takes of the pages before it will get nothing more.
  for (auto at = m_waiting.begin(); at != m_waiting.end();) {
    if (at->first.first >= page) {
      ++at;
      continue;
    }
    settled.emplace_back(std::move(at->second.done), make_error(not_whole));
    at = m_waiting.erase(at);
  }
  m_page = page;
  m_highest = 0;
}

void ChannelUploads::settle(const Key& key, Settled& settled, const char* failure) {
  auto waiting = m_waiting.find(key);
  if (waiting == m_waiting.end()) return;
  auto upload = m_uploads.find(key);
  if (upload != m_uploads.end() && upload->second->args) {
    settled.emplace_back(std::move(waiting->second.done), upload->second->take_body());
    forget(upload);
    m_waiting.erase(waiting);
    return;
  }
  if (failure == nullptr) return;
  if (upload != m_uploads.end()) forget(upload);
  settled.emplace_back(std::move(waiting->second.done), make_error(failure));
  m_waiting.erase(waiting);
}

namespace {

void deliver(std::vector<std::pair<ChannelUploads::Taken, Result<TakenBody>>>& settled) {
  for (auto& [done, body] : settled) done(std::move(body));
}

}  // namespace

Result<ChannelUploads::Place> ChannelUploads::begin_part(const wire::FrameHeader& part) {
  Settled settled;
  auto result = [&]() -> Result<Place> {
    std::lock_guard lock(m_mutex);
    Key key{part.page, part.upload};
    auto refuse = [&](std::string message) -> Result<Place> {
      if (auto found = m_uploads.find(key); found != m_uploads.end()) forget(found);
      settle(key, settled, not_whole);
      return make_error(std::move(message));
    };
    if (m_closed) return make_error("the channel is closed");
    if (part.body != wire::BodyKind::json && part.body != wire::BodyKind::bytes)
      return refuse("a part of the call's body names no kind of body");
    if (part.page < m_page) return refuse("a part of the call's body came from a page that has gone");
    if (part.page > m_page) start_page(part.page, settled);
    auto found = m_uploads.find(key);
    if (found == m_uploads.end()) {
      if (part.upload <= m_highest) return refuse("a part of the call's body came for an upload that is not open");
      if (part.total > max_call_body) return refuse(above_limit(part.total));
      auto hold = UploadBudget::reserve(m_budget, part.total);
      if (!hold) return refuse(std::move(hold.error()));
      m_highest = part.upload;
      auto upload = std::make_shared<Upload>();
      upload->hold = std::move(*hold);
      upload->binary = part.body == wire::BodyKind::bytes;
      upload->total = part.total;
      // Every byte gets written by the parts, so the text is not cleared first. (The size is given
      // back explicitly: this library's version hands the operation the new capacity, not the size.)
      if (upload->binary)
        upload->bytes.resize(part.total);
      else
        upload->text.resize_and_overwrite(part.total, [size = part.total](char*, std::size_t) { return size; });
      found = m_uploads.emplace(key, std::move(upload)).first;
    }
    Upload& upload = *found->second;
    if (upload.total != part.total || upload.binary != (part.body == wire::BodyKind::bytes))
      return refuse("the parts of the call's body disagree on its length");
    if (part.offset > upload.total || part.length > upload.total - part.offset)
      return refuse("a part of the call's body runs past its declared length");
    if (!upload.add_piece(part.offset, part.offset + part.length))
      return refuse("the parts of the call's body overlap");
    ++upload.writing;
    return Place{upload.data() + part.offset, found->second};
  }();
  deliver(settled);
  return result;
}

void ChannelUploads::end_part(const wire::FrameHeader& part, const Place& place, bool whole) {
  Settled settled;
  {
    std::lock_guard lock(m_mutex);
    Key key{part.page, part.upload};
    --place.upload->writing;
    auto found = m_uploads.find(key);
    // Dropped while its bytes were written: the buffer goes with the last holder.
    if (found == m_uploads.end() || found->second != place.upload) {
    } else if (!whole) {
      forget(found);
      settle(key, settled, not_whole);
    } else {
      place.upload->received += part.length;
      if (place.upload->whole()) {
        m_to_prepare.emplace_back(key, place.upload);
        m_prepare_wanted.notify_one();
      }
    }
  }
  deliver(settled);
}

void ChannelUploads::new_page(std::uint64_t page) {
  Settled settled;
  {
    std::lock_guard lock(m_mutex);
    if (page > m_page) start_page(page, settled);
  }
  deliver(settled);
}

void ChannelUploads::take(std::uint64_t page, std::uint64_t upload, Taken done) {
  Settled settled;
  {
    std::lock_guard lock(m_mutex);
    Key key{page, upload};
    if (m_closed || page < m_page || m_waiting.contains(key)) {
      settled.emplace_back(std::move(done), make_error(not_whole));
    } else {
      m_waiting.emplace(key, Waiting{std::move(done), ++m_mark});
      settle(key, settled, nullptr);
    }
  }
  deliver(settled);
}

void ChannelUploads::drop(std::uint64_t page, std::uint64_t upload) {
  Settled settled;
  {
    std::lock_guard lock(m_mutex);
    Key key{page, upload};
    if (auto found = m_uploads.find(key); found != m_uploads.end()) forget(found);
    settle(key, settled, not_whole);
  }
  deliver(settled);
}

std::uint64_t ChannelUploads::wait_mark() {
  std::lock_guard lock(m_mutex);
  return m_mark;
}

void ChannelUploads::settle_waiting(std::uint64_t mark) {
  Settled settled;
  {
    std::lock_guard lock(m_mutex);
    std::vector<Key> due;
    for (const auto& [key, waiting] : m_waiting) {
      // A whole body is only still being read by the preparing thread, which settles its take.
      auto upload = m_uploads.find(key);
      if (waiting.mark <= mark && (upload == m_uploads.end() || !upload->second->whole())) due.push_back(key);
    }
    for (const auto& key : due) settle(key, settled, not_whole);
  }
  deliver(settled);
}

void ChannelUploads::close() {
  Settled settled;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_uploads.clear();
    m_to_prepare.clear();
    m_prepare_wanted.notify_all();
    for (auto& [key, waiting] : m_waiting) settled.emplace_back(std::move(waiting.done), make_error(not_whole));
    m_waiting.clear();
  }
  deliver(settled);
}

void ChannelUploads::prepare_loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_prepare_wanted.wait(lock, [this] { return m_closed || !m_to_prepare.empty(); });
    if (m_closed) return;
    auto [key, upload] = std::move(m_to_prepare.front());
    m_to_prepare.erase(m_to_prepare.begin());
    lock.unlock();
    // The body is whole and no part writes into it any more: this thread alone touches it now.
    auto args = upload->binary ? Result<CallArgs>(CallArgs::from_bytes(std::move(upload->bytes)))
                               : CallArgs::parse(std::move(upload->text));
    Settled settled;
    lock.lock();
    upload->args = std::move(args);
    settle(key, settled, nullptr);
    lock.unlock();
    deliver(settled);
    upload.reset();  // a dropped upload's buffers go here, outside the lock
    lock.lock();
  }
}

std::size_t ChannelUploads::open_count() {
  std::lock_guard lock(m_mutex);
  return m_uploads.size();
}

Result<std::unique_ptr<FrameChannel>> FrameChannel::open(std::shared_ptr<UploadBudget> budget, int& peer) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return make_error(fmt::format("unable to make the frame channel: {}", os::error_text(errno)));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return make_error(fmt::format("unable to make the frame channel: {}", os::error_text(error)));
  }
  // Larger socket buffers mean fewer trips between the writer and the reader per body; the
  // system caps them, and the default works too.
  int buffer = 4 << 20;
  (void)::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  (void)::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  peer = ends[1];
  return std::unique_ptr<FrameChannel>(new FrameChannel(std::move(budget), ends[0], wake));
}

FrameChannel::FrameChannel(std::shared_ptr<UploadBudget> budget, int socket, int wake)
    : m_uploads(std::move(budget)), m_socket(socket), m_wake(wake) {
  m_reader = std::thread([this] { read_loop(); });
  m_preparer = std::thread([this] { m_uploads.prepare_loop(); });
}

FrameChannel::~FrameChannel() {
  m_stop = true;
  // Ends a read that waits in the middle of a frame as well as the wait for the next one.
  ::shutdown(m_socket, SHUT_RDWR);
  std::uint64_t one = 1;
  (void)!::write(m_wake, &one, sizeof one);
  m_reader.join();
  m_preparer.join();
  ::close(m_socket);
  ::close(m_wake);
}

void FrameChannel::take(std::uint64_t page, std::uint64_t upload, ChannelUploads::Taken done) {
  m_uploads.take(page, upload, std::move(done));
  std::uint64_t one = 1;
  (void)!::write(m_wake, &one, sizeof one);
}

void FrameChannel::read_loop() {
  while (!m_stop) {
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (m_stop) break;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (!read_frame()) break;
      continue;
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    std::uint64_t count = 0;
    (void)!::read(m_wake, &count, sizeof count);
    // Takes up to the mark were made after their parts were written: with nothing left to read
    // now, whatever they still lack is not coming.
    auto mark = m_uploads.wait_mark();
    pollfd socket{m_socket, POLLIN, 0};
    if (::poll(&socket, 1, 0) == 0) m_uploads.settle_waiting(mark);
  }
  m_uploads.close();
}

bool FrameChannel::read_all(char* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::recv(m_socket, out + done, length - done, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FrameChannel::read_frame() {
  wire::FrameHeader header{};
  if (!read_all(reinterpret_cast<char*>(&header), sizeof header)) return false;
  if (header.kind == wire::FrameKind::new_page) {
    m_uploads.new_page(header.page);
    return true;
  }
  // Anything else means the stream is not ours to read.
  if (header.kind != wire::FrameKind::part) return false;
  auto place = m_uploads.begin_part(header);
  if (place) {
    bool whole = read_all(place->at, header.length);
    m_uploads.end_part(header, *place, whole);
    return whole;
  }
  std::fprintf(stderr, "ravlo: refused a part of a call's body: %s\n", place.error().c_str());
  // The refused part's bytes still follow on the stream.
  char scratch[64 * 1024];
  for (std::uint64_t left = header.length; left > 0;) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof scratch));
    if (!read_all(scratch, step)) return false;
    left -= step;
  }
  return true;
}

}  // namespace ravlo::shell::window
