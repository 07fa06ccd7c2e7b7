// The shell's end of the page process's socket: parts written as the extension frames them arrive
// whole and in place, bad parts are refused without leaving anything open, and a call waiting for
// a body that is not coming fails instead of hanging.
#include "shell/window/frame_channel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "shell/call_args_impl.hpp"
#include "shell/window/backend.hpp"

namespace {

using namespace ravlo::shell::window;
using namespace std::chrono_literals;
using wire::BodyKind;
using wire::FrameHeader;
using wire::FrameKind;

// The channel and the end of its socket that the page's process would hold.
struct Peer {
  explicit Peer(std::shared_ptr<UploadBudget> budget = std::make_shared<UploadBudget>()) {
    auto opened = FrameChannel::open(std::move(budget), fd);
    EXPECT_TRUE(opened) << opened.error();
    if (opened) channel = std::move(*opened);
  }
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  std::unique_ptr<FrameChannel> channel;
  int fd = -1;
};

void write_all(int fd, const void* data, std::size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    at += n;
    length -= static_cast<std::size_t>(n);
  }
}

// One part as the extension writes it; `length` bytes of `body` from `offset` follow the header.
void send_part(int fd, std::uint64_t page, std::uint64_t upload, std::string_view body, std::size_t offset,
               std::size_t length, BodyKind kind = BodyKind::json, std::uint64_t total = 0) {
  FrameHeader header{FrameKind::part, kind, page, upload, offset, total != 0 ? total : body.size(), length};
  write_all(fd, &header, sizeof header);
  write_all(fd, body.data() + offset, length);
}

void send_new_page(int fd, std::uint64_t page) {
  FrameHeader header{FrameKind::new_page, BodyKind::json, page, 0, 0, 0, 0};
  write_all(fd, &header, sizeof header);
}

// Takes a body; the bound only keeps a broken channel from hanging the suite.
ravlo::Result<TakenBody> take(FrameChannel& channel, std::uint64_t page, std::uint64_t upload) {
  auto promise = std::make_shared<std::promise<ravlo::Result<TakenBody>>>();
  auto future = promise->get_future();
  channel.take(page, upload, [promise](ravlo::Result<TakenBody> body) { promise->set_value(std::move(body)); });
  if (future.wait_for(30s) != std::future_status::ready) return ravlo::make_error("no answer");
  return future.get();
}

// send_frame-like JSON text of an odd `size` (at least 17): a list of sevens.
std::string frame_text(std::size_t size) {
  std::string text = "{\"frameData\":[";
  while (text.size() < size - 3) text += "7,";
  return text + "7]}";
}

// The text the arguments were read from: the bytes exactly as they arrived.
std::string text_of(const TakenBody& body) {
  return body.args && body.args->impl().text ? *body.args->impl().text : std::string("(no text)");
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return text;
}

TEST(FrameChannel, PartsOfSeveralUploadsSideBySideArriveWholeAndInPlace) {
  Peer peer;
  // A frame-sized text with an odd length, a body of raw bytes, and one of a single byte.
  const std::string frame = frame_text(17'800'001), raw = pattern(3 * 1048576 + 7, 2), one = "x";
  // Parts out of order and interleaved across uploads, the last of the frame going last.
  const std::size_t cut1 = 4'194'304, cut2 = 9'000'003;
  send_part(peer.fd, 1, 1, frame, cut1, cut2 - cut1);
  send_part(peer.fd, 1, 2, raw, 1'000'000, raw.size() - 1'000'000, BodyKind::bytes);
  send_part(peer.fd, 1, 1, frame, 0, cut1);
  send_part(peer.fd, 1, 3, one, 0, 1, BodyKind::bytes);
  send_part(peer.fd, 1, 2, raw, 0, 1'000'000, BodyKind::bytes);
  send_part(peer.fd, 1, 1, frame, cut2, frame.size() - cut2);

  // Taken as a call takes it: after its parts were written, while the last may still be unread.
  auto first = take(*peer.channel, 1, 1);
  ASSERT_TRUE(first) << first.error();
  // Its arguments were read before the call came, from the text exactly as written.
  ASSERT_TRUE(first->args) << first->args.error();
  EXPECT_FALSE(first->args->is_bytes());
  EXPECT_EQ(first->length, frame.size());
  EXPECT_TRUE(text_of(*first) == frame);
  auto second = take(*peer.channel, 1, 2);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->args && second->args->is_bytes());
  const auto& bytes = second->args->bytes();
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == raw);
  auto third = take(*peer.channel, 1, 3);
  ASSERT_TRUE(third && third->args && third->args->is_bytes());
  EXPECT_EQ(std::string(third->args->bytes().begin(), third->args->bytes().end()), one);
  EXPECT_EQ(peer.channel->uploads().open_count(), 0u);
}

struct Forged {
  const char* name;
  // Writes the case's parts for upload 2 of page 2 (page 1 and upload 1 came before, taken).
  void (*write)(int fd, const std::string& body);
};

TEST(FrameChannel, ForgedPartsAreRefusedAndLeaveNothingOpen) {
  const std::string body = frame_text(100'001);
  const Forged cases[] = {
      {"a finished upload again", [](int fd, const std::string& b) { send_part(fd, 2, 1, b, 0, b.size()); }},
      {"past the declared length",
       [](int fd, const std::string& b) {
         send_part(fd, 2, 2, b, 0, 50'000);
         FrameHeader header{FrameKind::part, BodyKind::json, 2, 2, 60'000, b.size(), 50'000};
         write_all(fd, &header, sizeof header);
         write_all(fd, b.data(), 50'000);
       }},
      {"overlapping",
       [](int fd, const std::string& b) {
         send_part(fd, 2, 2, b, 0, 60'000);
         send_part(fd, 2, 2, b, 50'000, 50'000);
       }},
      {"disagreeing on the length",
       [](int fd, const std::string& b) {
         send_part(fd, 2, 2, b, 0, 50'000);
         send_part(fd, 2, 2, b, 50'000, 50'000, BodyKind::json, b.size() + 1);
       }},
      {"above the limit",
       [](int fd, const std::string& b) { send_part(fd, 2, 2, b, 0, 10, BodyKind::json, max_call_body + 1); }},
      {"from the page before a new one",
       [](int fd, const std::string& b) {
         send_part(fd, 2, 2, b, 0, 50'000);
         send_new_page(fd, 3);
         send_part(fd, 2, 2, b, 50'000, 50'000);
       }},
  };
  for (const auto& forged : cases) {
    SCOPED_TRACE(forged.name);
    Peer peer;
    send_part(peer.fd, 1, 1, body, 0, body.size());
    send_new_page(peer.fd, 2);
    send_part(peer.fd, 2, 1, body, 0, body.size());
    ASSERT_TRUE(take(*peer.channel, 2, 1));
    forged.write(peer.fd, body);
    auto refused = take(*peer.channel, 2, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the call's body did not arrive whole");
    EXPECT_EQ(peer.channel->uploads().open_count(), 0u);
    // The stream stays readable: a good body of a later page still arrives.
    send_new_page(peer.fd, 4);
    send_part(peer.fd, 4, 1, body, 0, body.size());
    auto after = take(*peer.channel, 4, 1);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(text_of(*after) == body);
  }
}

TEST(FrameChannel, OpenUploadsStayWithinTheBoundsSharedWithFetch) {
  auto budget = std::make_shared<UploadBudget>();
  // The fetch road holds one upload of half the limit.
  auto fetched = UploadBudget::reserve(budget, max_call_body / 2);
  ASSERT_TRUE(fetched);
  Peer peer(budget);
  const std::string part = "0123456789";
  // Declared totals reserve room; their bytes mostly never come.
  send_part(peer.fd, 1, 1, part, 0, 10, BodyKind::json, max_call_body / 2 + 1);  // over the shared limit
  send_part(peer.fd, 1, 2, part, 0, 10, BodyKind::json, 1000);
  send_part(peer.fd, 1, 3, part, 0, 10, BodyKind::json, 1000);
  send_part(peer.fd, 1, 4, part, 0, 10, BodyKind::json, 1000);
  send_part(peer.fd, 1, 5, part, 0, 10, BodyKind::json, 1000);  // a fifth open upload
  send_part(peer.fd, 1, 6, part, 0, 10);
  EXPECT_FALSE(take(*peer.channel, 1, 1));
  EXPECT_FALSE(take(*peer.channel, 1, 5));
  EXPECT_EQ(peer.channel->uploads().open_count(), 3u);
  // A new page frees them all, which makes room again.
  send_new_page(peer.fd, 2);
  send_part(peer.fd, 2, 1, part, 0, 10);
  ASSERT_TRUE(take(*peer.channel, 2, 1));
  fetched->reset();
  // The preparing thread lets go of the taken body's upload just after handing it over.
  bool room = false;
  for (int tries = 0; tries < 500 && !room; ++tries) {
    room = UploadBudget::reserve(budget, max_call_body).has_value();
    if (!room) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(room);
}

TEST(FrameChannel, ACallWhoseBodyIsNotComingFailsAndTheChannelEndingFailsTheRest) {
  Peer peer;
  const std::string body = frame_text(5001);
  send_part(peer.fd, 1, 1, body, 0, 1000);
  // Nothing more is written for upload 1, and nothing at all for upload 7.
  EXPECT_FALSE(take(*peer.channel, 1, 1));
  EXPECT_FALSE(take(*peer.channel, 1, 7));
  EXPECT_EQ(peer.channel->uploads().open_count(), 0u);

  // The page's process ends in the middle of a part: what it had sent goes.
  FrameHeader header{FrameKind::part, BodyKind::json, 1, 8, 0, body.size(), body.size()};
  write_all(peer.fd, &header, sizeof header);
  write_all(peer.fd, body.data(), 100);
  ::close(peer.fd);
  peer.fd = -1;
  EXPECT_FALSE(take(*peer.channel, 1, 8));
  EXPECT_EQ(peer.channel->uploads().open_count(), 0u);
}

}  // namespace
