#pragma once
// What travels on the private socket from the page's process to the shell: a fixed header, then
// for a part its bytes. Both ends are built from this one tree and run on one machine, so the
// header is plain native-endian integers. Shared by the web-process extension and the shell, it
// depends on nothing but the standard library.
#include <cstdint>

namespace ravlo::shell::window::wire {

enum class FrameKind : std::uint32_t {
  // `length` bytes follow: the body of upload `upload` of page `page` at `offset`, out of `total`.
  part = 1,
  // The main frame got a new document, numbered `page`: the uploads of the pages before it are gone.
  new_page = 2,
};

enum class BodyKind : std::uint32_t { json = 0, bytes = 1 };

struct FrameHeader {
  FrameKind kind;
  BodyKind body;
  // Counts the main frame's documents in this process, from 1; the page cannot choose it.
  std::uint64_t page;
  std::uint64_t upload;
  std::uint64_t offset;
  std::uint64_t total;
  std::uint64_t length;
};
static_assert(sizeof(FrameHeader) == 48);

// The message by which the extension asks the shell for its end of the socket; the reply carries it.
inline constexpr const char* channel_message = "ravlo-frame-channel";

}  // namespace ravlo::shell::window::wire
