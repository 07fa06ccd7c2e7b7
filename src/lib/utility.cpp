#include "lib/utility.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "shell/args.hpp"
#include "shell/json_text.hpp"
#include "shell/os.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"

namespace ravlo {

namespace fs = std::filesystem;

namespace {

// Null built in place: GCC 12 with sanitizers takes a moved-in empty variant for uninitialized.
inline Result<shell::ReplyValue> null_reply() {
  return Result<shell::ReplyValue>(std::in_place, std::in_place_type<std::monostate>);
}

constexpr std::string_view copy_failed = "Failed to copy file: ";
constexpr std::string_view cleanup_failed = "Failed to cleanup temp dir: ";
constexpr std::string_view copy_areas_text = "the temporary, download, desktop and home directories";

Error os_error() {
  return make_error(os::error_text(errno));
}

std::string quote(const fs::path& path) {
  return json_text::quoted_path(path.native());
}

Result<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return os_error();
  return fs::path(resolved.get());
}

// The path that an open descriptor really names. Comparing it with the path that was checked
// catches a directory swapped for a symlink between the check and the open.
Result<void> expect_opened_path(int fd, const fs::path& expected) {
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return os_error();
  target.resize(static_cast<std::size_t>(length));
  if (target != expected.native()) {
    return make_error(fmt::format("the path {} changed while it was being opened", quote(expected)));
  }
  return {};
}

// As real_path, but a path that does not exist gives nothing rather than an error.
Result<std::optional<fs::path>> real_path_if_exists(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved) return std::optional<fs::path>(resolved.get());
  if (errno == ENOENT) return std::optional<fs::path>();
  return os_error();
}

Result<os::Fd> open_directory(const fs::path& path) {
  os::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return os_error();
  TRY_VOID(expect_opened_path(fd.get(), path));
  return fd;
}

// ---- copy ----

// Copies the regular file `src` over `name` in the open directory `dest_dir`, carrying the source's
// permission bits. Gives the number of bytes copied.
Result<std::uint64_t> os_copy_file(const fs::path& src, int dest_dir, const fs::path& name) {
  // Non-blocking opens: a FIFO on either side must fail or return, never wait for a peer.
  os::Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!in) return os_error();
  struct stat in_stat {};
  if (::fstat(in.get(), &in_stat) != 0) return os_error();
  if (!S_ISREG(in_stat.st_mode)) {
    return make_error("the source path is neither a regular file nor a symlink to a regular file");
  }
  TRY_VOID(expect_opened_path(in.get(), src));

  const mode_t permissions = in_stat.st_mode & 07777;
  os::Fd out(::openat(dest_dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, permissions));
  if (!out) return os_error();
  struct stat out_stat {};
  if (::fstat(out.get(), &out_stat) != 0) return os_error();
  // Truncating first would destroy the only copy of the contents.
  if (out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino) {
    return make_error("the source and destination are the same file");
  }
  if (S_ISREG(out_stat.st_mode)) {
    if (::ftruncate(out.get(), 0) != 0) return os_error();
    if (::fchmod(out.get(), permissions) != 0) return os_error();
  }
  int flags = ::fcntl(out.get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error();

  std::uint64_t copied = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (in_kernel) {
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) {
        return os_error();
      }
      in_kernel = false;  // this pair of files needs the plain loop
      buffer.resize(std::size_t{1} << 17);
    }
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      done += written;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

struct CopyAreas {
  std::vector<fs::path> lexical;   // as configured, normalised
  std::vector<fs::path> resolved;  // the same with symlinks resolved, for those that exist
};

CopyAreas copy_areas() {
  CopyAreas areas;
  areas.lexical.push_back(paths::temp_dir());
  for (auto dir : {paths::download_dir(), paths::desktop_dir(), paths::home_dir()}) {
    if (dir) areas.lexical.push_back(*dir);
  }
  // An area at the root (HOME=/ for some service accounts) would open every path.
  std::erase_if(areas.lexical, [](const fs::path& dir) { return dir == "/"; });
  for (const auto& dir : areas.lexical) {
    if (auto real = real_path(dir)) areas.resolved.push_back(*real);
  }
  return areas;
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& dirs, paths::Containment containment) {
  for (const auto& dir : dirs) {
    if (paths::is_within(path, dir, containment)) return true;
  }
  return false;
}

Result<void> copy_inside_areas(std::string_view src_text, std::string_view dest_text) {
  // The lexical test reads the text; the kernel reads ".." after a symlink as the parent of the
  // link's target, so everything that is opened comes from the unnormalised paths.
  const fs::path src_path = TRY(paths::make_absolute(src_text));
  const fs::path dest_path = TRY(paths::make_absolute(dest_text));
  const fs::path src = paths::normalize(src_path);
  const fs::path dest = paths::normalize(dest_path);
  const CopyAreas areas = copy_areas();
  if (!inside_any(src, areas.lexical, paths::Containment::StrictlyInside)) {
    return make_error(fmt::format("the source path {} is outside {}", quote(src_text), copy_areas_text));
  }
  if (!inside_any(dest, areas.lexical, paths::Containment::StrictlyInside)) {
    return make_error(fmt::format("the destination path {} is outside {}", quote(dest_text), copy_areas_text));
  }

  // The same test once symlinks are resolved, so a link inside an area cannot lead out of it.
  const fs::path real_src = TRY(real_path(src_path));
  if (!inside_any(real_src, areas.resolved, paths::Containment::StrictlyInside)) {
    return make_error(
        fmt::format("the source path {} leads to {}, outside {}", quote(src_text), quote(real_src), copy_areas_text));
  }
  fs::path dest_parent;
  fs::path dest_name;
  if (auto real_dest = TRY(real_path_if_exists(dest_path))) {
    dest_parent = real_dest->parent_path();
    dest_name = real_dest->filename();
  } else {
    // A new file cannot be named as a directory ("new/"), as the kernel's open would refuse it.
    if (paths::ends_in_directory_step(dest_path)) return make_error(os::error_text(EISDIR));
    const fs::path named = TRY(paths::resolve_dot_dot(dest_path));
    dest_parent = TRY(real_path(named.parent_path()));
    dest_name = named.filename();
  }
  if (!inside_any(dest_parent, areas.resolved, paths::Containment::SelfOrInside)) {
    return make_error(fmt::format("the destination path {} leads to {}, outside {}", quote(dest_text),
                                  quote(dest_parent / dest_name), copy_areas_text));
  }

  // Writing through a descriptor of the checked directory leaves no gap for a swapped parent.
  const os::Fd dir = TRY(open_directory(dest_parent));
  TRY(os_copy_file(real_src, dir.get(), dest_name));
  return {};
}

// ---- removal ----

enum class Vanished { Fail, Skip };

Result<void> remove_entry(int parent, const char* name, Vanished vanished);

bool skip_vanished(Vanished vanished) {
  return errno == ENOENT && vanished == Vanished::Skip;
}

// Removes everything inside the directory open at `dir`.
Result<void> remove_contents(os::Fd dir) {
  struct CloseDir {
    void operator()(DIR* stream) const { ::closedir(stream); }
  };
  std::unique_ptr<DIR, CloseDir> stream(::fdopendir(dir.get()));
  if (!stream) return os_error();
  dir.release();  // the stream owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return os_error();
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    TRY_VOID(remove_entry(::dirfd(stream.get()), entry->d_name, Vanished::Skip));
  }
}

// Removes the entry `name` of the directory open at `parent`: a directory with its contents,
// anything else (a symlink included) as itself.
Result<void> remove_entry(int parent, const char* name, Vanished vanished) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (skip_vanished(vanished)) return {};
    return os_error();
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0 && !skip_vanished(vanished)) return os_error();
    return {};
  }
  os::Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir) {
    if (skip_vanished(vanished)) return {};
    return os_error();
  }
  TRY_VOID(remove_contents(std::move(dir)));
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_error();
  return {};
}

// The path itself: a symlink is removed as a link, a directory with everything below it, and
// anything else is refused as not a directory. A path written as a directory to enter ("link/")
// names the link's target, which is not removed through the link: that is refused, as rmdir does.
Result<void> remove_tree(int parent, const fs::path& name, bool entered) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return os_error();
  if (S_ISLNK(info.st_mode)) {
    if (entered) return make_error(os::error_text(ENOTDIR));
    if (::unlinkat(parent, name.c_str(), 0) != 0) return os_error();
    return {};
  }
  if (!S_ISDIR(info.st_mode)) return make_error(os::error_text(ENOTDIR));
  return remove_entry(parent, name.c_str(), Vanished::Fail);
}

Result<void> remove_inside_temp(std::string_view dir_text) {
  const fs::path given = TRY(paths::make_absolute(dir_text));
  const fs::path path = paths::normalize(given);
  const fs::path temp = paths::temp_dir();
  if (!paths::is_within(path, temp, paths::Containment::StrictlyInside)) {
    return make_error(
        fmt::format("the path {} is not inside the temporary directory {}", quote(dir_text), quote(temp)));
  }
  // The lexical test alone would let a symlinked parent carry the removal elsewhere, and ".."
  // after a symlink is the parent of the link's target for the kernel, not the text's.
  const fs::path real_temp = TRY(real_path(temp));
  const fs::path named = TRY(paths::resolve_dot_dot(given));
  const fs::path real_parent = TRY(real_path(named.parent_path()));
  if (!paths::is_within(real_parent, real_temp, paths::Containment::SelfOrInside) || !named.has_filename()) {
    return make_error(fmt::format("the parent directory of {} leads to {}, outside the temporary directory {}",
                                  quote(dir_text), quote(real_parent), quote(real_temp)));
  }
  const os::Fd parent = TRY(open_directory(real_parent));
  return remove_tree(parent.get(), named.filename(), paths::ends_in_directory_step(given));
}

Error failed(std::string_view prefix, const std::string& cause) {
  return make_error(std::string(prefix) + cause);
}

}  // namespace

std::chrono::nanoseconds precise_sleep_duration(std::uint64_t ms, std::chrono::steady_clock::time_point now) {
  static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
  constexpr std::chrono::nanoseconds cap = std::chrono::seconds(946'080'000);
  // Whole seconds plus the nanoseconds of the rest: exactly ms, in a width that cannot overflow.
  const unsigned __int128 wanted = static_cast<unsigned __int128>(ms / 1000) * 1'000'000'000u +
                                   static_cast<unsigned __int128>(ms % 1000) * 1'000'000u;
  const __int128 room = static_cast<__int128>(std::chrono::steady_clock::time_point::max().time_since_epoch().count()) -
                        now.time_since_epoch().count();
  if (room < 0 || wanted > static_cast<unsigned __int128>(room)) return cap;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(wanted));
}

Result<void> copy_file(std::string_view src, std::string_view dest) {
  auto copied = copy_inside_areas(src, dest);
  if (!copied) return failed(copy_failed, copied.error());
  return {};
}

Result<void> cleanup_temp_dir(std::string_view dir_path) {
  auto removed = remove_inside_temp(dir_path);
  if (!removed) return failed(cleanup_failed, removed.error());
  return {};
}

asio::awaitable<void> precise_sleep_task(shell::CommandCall call) {
  auto ms = shell::read_u64_arg(call, command_name::precise_sleep, "ms");
  if (!ms) {
    shell::respond_to_call(call, make_error(std::move(ms.error())));
    co_return;
  }
  co_await shell::async_sleep(precise_sleep_duration(*ms, std::chrono::steady_clock::now()));
  shell::respond_to_call(call, null_reply());
}

asio::awaitable<void> copy_file_task(shell::CommandCall call) {
  auto src = shell::read_string_arg(call, command_name::copy_file, "src");
  if (!src) {
    shell::respond_to_call(call, make_error(std::move(src.error())));
    co_return;
  }
  auto dest = shell::read_string_arg(call, command_name::copy_file, "dest");
  if (!dest) {
    shell::respond_to_call(call, make_error(std::move(dest.error())));
    co_return;
  }
  auto copied = copy_file(*src, *dest);
  if (!copied) {
    shell::respond_to_call(call, make_error(std::move(copied.error())));
    co_return;
  }
  shell::respond_to_call(call, null_reply());
}

asio::awaitable<void> cleanup_temp_dir_task(shell::CommandCall call) {
  auto dir_path = shell::read_string_arg(call, command_name::cleanup_temp_dir, "dirPath");
  if (!dir_path) {
    shell::respond_to_call(call, make_error(std::move(dir_path.error())));
    co_return;
  }
  auto removed = cleanup_temp_dir(*dir_path);
  if (!removed) {
    shell::respond_to_call(call, make_error(std::move(removed.error())));
    co_return;
  }
  shell::respond_to_call(call, null_reply());
}

}  // namespace ravlo
