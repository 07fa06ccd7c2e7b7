#pragma once
// The shell's end of the private socket on which the page's process hands over large call bodies.
// A reader thread of its own takes each framed part and writes its bytes straight into the buffer
// of its upload; the call itself still comes as a request on the main thread and takes the whole
// body from here. Nothing in this file touches GTK or WebKit.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/window/frame_wire.hpp"

namespace ravlo::shell::window {

/// Bodies arriving in parts, on either road, share these bounds.
class UploadBudget {
 public:
  static constexpr std::size_t max_open = 4;
  /// Counts an upload as open for as long as any copy of it lives.
  using Hold = std::shared_ptr<void>;

  /// Opens an upload of `total` bytes, or refuses it (too many open, or above the limit).
  [[nodiscard]] static Result<Hold> reserve(const std::shared_ptr<UploadBudget>& budget, std::size_t total);

 private:
  std::mutex m_mutex;
  std::size_t m_open = 0;
  std::size_t m_held = 0;
};

/// A whole body with its arguments read, as the call that names it takes it.
struct TakenBody {
  std::size_t length = 0;
  Result<CallArgs> args;
};

/// The uploads of one channel. Parts are placed by the reader thread; a whole body's arguments are
/// read at once by the preparing thread, before its call has come, so that the call finds them
/// ready. A call takes its body (on the main thread), waiting while its parts are still on the
/// socket or being read. Every answer to `take` comes exactly once, on whichever thread settles it.
class ChannelUploads {
 public:
  using Taken = std::function<void(Result<TakenBody>)>;

  explicit ChannelUploads(std::shared_ptr<UploadBudget> budget);
  ~ChannelUploads();
  ChannelUploads(const ChannelUploads&) = delete;
  ChannelUploads& operator=(const ChannelUploads&) = delete;

  struct Upload;
  /// Where a part's bytes go; `upload` keeps the buffer alive while they are written.
  struct Place {
    char* at = nullptr;
    std::shared_ptr<Upload> upload;
  };

  /// Checks a part and reserves its place. A refused part drops its upload.
  [[nodiscard]] Result<Place> begin_part(const wire::FrameHeader& part);
  /// The part's bytes are in place (or, `whole` false, did not all come: the upload is dropped).
  void end_part(const wire::FrameHeader& part, const Place& place, bool whole);
  /// A new document in the main frame: every upload of an earlier page is gone.
  void new_page(std::uint64_t page);

  /// Hands the call its body once every part has come; fails when the upload is gone or the
  /// channel holds nothing more for it.
  void take(std::uint64_t page, std::uint64_t upload, Taken done);
  /// The page gave the call up: its upload goes, a waiting take fails.
  void drop(std::uint64_t page, std::uint64_t upload);
  /// A mark to pass to settle_waiting: takes made up to now are at or below it.
  [[nodiscard]] std::uint64_t wait_mark();
  /// Everything written to the channel before the takes up to `mark` has been read: those still
  /// waiting for parts cannot be served and fail, their uploads with them.
  void settle_waiting(std::uint64_t mark);
  /// The channel has ended: every upload goes and every take, waiting or later, fails.
  void close();

  /// Runs on the preparing thread: reads the arguments of whole bodies until close.
  void prepare_loop();

  /// Open uploads (for tests).
  [[nodiscard]] std::size_t open_count();

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // page, upload
  void forget(std::map<Key, std::shared_ptr<Upload>>::iterator at);
  using Settled = std::vector<std::pair<Taken, Result<TakenBody>>>;
  // With the lock held: drops every upload and the takes of the pages before `page`.
  void start_page(std::uint64_t page, Settled& settled);
  // With the lock held: a waiting take of `key` gets its body if it is whole, or `failure`.
  void settle(const Key& key, Settled& settled, const char* failure);

  std::shared_ptr<UploadBudget> m_budget;
  std::mutex m_mutex;
  std::map<Key, std::shared_ptr<Upload>> m_uploads;
  struct Waiting {
    Taken done;
    std::uint64_t mark;
  };
  std::map<Key, Waiting> m_waiting;
  std::uint64_t m_mark = 0;
  std::uint64_t m_page = 0;
  // New uploads of the current page must come with higher numbers: a finished one cannot reopen.
  std::uint64_t m_highest = 0;
  bool m_closed = false;
  // Whole bodies whose arguments are still to be read, oldest first.
  std::vector<std::pair<Key, std::shared_ptr<Upload>>> m_to_prepare;
  std::condition_variable m_prepare_wanted;
};

/// Owns the shell's end of the socket and the thread that reads it.
class FrameChannel {
 public:
  /// Makes the socket pair and starts the reader; `peer` is the end for the page's process.
  [[nodiscard]] static Result<std::unique_ptr<FrameChannel>> open(std::shared_ptr<UploadBudget> budget, int& peer);
  ~FrameChannel();
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  ChannelUploads& uploads() { return m_uploads; }
  /// As ChannelUploads::take; a take that has to wait wakes the reader, which settles it once it
  /// has read everything already written.
  void take(std::uint64_t page, std::uint64_t upload, ChannelUploads::Taken done);

 private:
  FrameChannel(std::shared_ptr<UploadBudget> budget, int socket, int wake);
  void read_loop();
  bool read_frame();
  bool read_all(char* out, std::size_t length);

  ChannelUploads m_uploads;
  int m_socket;
  int m_wake;
  std::atomic<bool> m_stop{false};
  std::thread m_reader;
  std::thread m_preparer;
};

}  // namespace ravlo::shell::window
