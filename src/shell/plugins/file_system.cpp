// The "fs" plug-in: files and directories below the areas its scopes open, and file handles.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "shell/args.hpp"
#include "shell/os.hpp"
#include "shell/plugins/fs_scope.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/process.hpp"

namespace ravlo::shell {

namespace {

namespace fs = std::filesystem;

// One read answers at most this much, whatever the page asks for.
constexpr std::size_t kMaxReadChunk = 64u << 20;

// Carries out file commands sent by the page and answers each one before the handler returns. A
// command that names a path first has it admitted against the scope built from the request's
// rules, then works on the admitted path. Opened files and line readers are kept in the shared
// resource table, and the page gets back a number to use in later reads, writes and seeks. Those
// follow-up commands look up the number and do not consult the scope again. Failures come back as
// errors naming the action, the path and the system's reason.
Error os_failure(std::string_view action, const fs::path& path, int errnum) {
  return make_error(fmt::format("failed to {} {}: {}", action, path.string(), os::error_text(errnum)));
}

// The counterpart for calls that report through a std::error_code instead of errno; the number is
// added to the message here.
Error fs_failure(std::string_view action, const fs::path& path, const std::error_code& error) {
  return make_error(
      fmt::format("failed to {} {}: {} (os error {})", action, path.string(), error.message(), error.value()));
}

// An open file kept between commands. The path serves error messages; the work itself goes through
// the descriptor, so it follows the file even if it is renamed.
class FileHandle final : public Resource {
 public:
  FileHandle(os::Fd fd, fs::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
  int fd() const { return m_fd.get(); }
  const fs::path& path() const { return m_path; }
  // Callers lock this around whatever uses or moves the file offset; the class does not lock by
  // itself.
  std::mutex& mutex() { return m_mutex; }

 private:
  os::Fd m_fd;
  fs::path m_path;
  std::mutex m_mutex;  // one operation at a time keeps the offset coherent
};

// Hands out a text file line by line across separate commands. The lock lets calls from several
// threads each take a whole, different line.
class LineReader final : public Resource {
 public:
  explicit LineReader(std::ifstream stream) : m_stream(std::move(stream)) {}
  std::optional<std::string> next() {
    std::lock_guard lock(m_mutex);
    std::string line;
    // An empty line comes back as an empty string, and nullopt means the end. A last line without
    // a newline is still returned once.
    if (!std::getline(m_stream, line)) return std::nullopt;
    // The newline is already gone, so this trims the rest of a Windows ending: "a\r\n" gives "a".
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

 private:
  std::mutex m_mutex;
  std::ifstream m_stream;
};

// Whole milliseconds since the epoch: 12 s and 345678901 ns give 12345, as the integer division
// drops the remainder.
double ms_of(const timespec& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec / 1000000);
}

// The link flag can be true only for data from lstat, since stat and fstat describe the target.
// "readonly" looks at the owner's write bit alone, so mode 0444 gives true whoever is asking.
// "mode" keeps the file type bits beside the permissions, and the creation time is always null.
nlohmann::json file_info(const struct stat& info) {
  return {{"isFile", S_ISREG(info.st_mode)},
          {"isDirectory", S_ISDIR(info.st_mode)},
          {"isSymlink", S_ISLNK(info.st_mode)},
          {"size", static_cast<std::uint64_t>(info.st_size)},
          {"mtime", ms_of(info.st_mtim)},
          {"atime", ms_of(info.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (info.st_mode & S_IWUSR) == 0},
          {"mode", info.st_mode},
          {"uid", info.st_uid},
          {"gid", info.st_gid},
          {"nlink", info.st_nlink},
          {"dev", info.st_dev},
          {"ino", info.st_ino},
          {"blksize", info.st_blksize},
          {"blocks", info.st_blocks}};
}

Result<Bytes> read_byte_list(const CommandCall& call, std::string_view command, std::string_view key) {
  const auto* value = TRY(read_arg_json(call, command, key, Presence::Required));
  if (!value->is_array()) return make_error(arg_error(command, key, "expected a list of bytes"));
  Bytes bytes;
  bytes.reserve(value->size());
  for (const auto& item : *value) {
    // Negative numbers and fractions are not unsigned integers and fail the first test. The range
    // is checked at full width before narrowing, because 256 would otherwise become 0.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
      return make_error(arg_error(command, key, "expected a list of bytes (integers 0 to 255)"));
    }
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return bytes;
}

Result<bool> optional_flag(const CommandCall& call, std::string_view command, std::string_view key, bool fallback) {
  auto flag = TRY(read_optional_bool_arg(call, command, key));
  return flag.value_or(fallback);
}

// A write may take fewer bytes than offered: if 4 of 10 are taken, the pointer moves on by 4 and 6
// remain. An interrupted call is repeated. When a later round fails, the earlier bytes are already
// in the file. With no data there is no system call and the result is success.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Error not_regular(const fs::path& path) {
  return make_error(fmt::format("failed to open {}: not a regular file", path.string()));
}

// Only regular files: a FIFO or a device would block the thread that delivers calls. Opening
// without blocking first lets the check happen before anything can wait.
Result<os::Fd> open_file(const fs::path& path, int flags) {
  // Close-on-exec keeps the descriptor out of programs the process starts. The mode applies when a
  // file is created and is narrowed by the umask.
  os::Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return os_failure("open", path, errno);
  struct stat info {};
  // Asks the open descriptor rather than the path, so the type checked belongs to the very file
  // that will be used, even if the path has been replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return os_failure("open", path, errno);
  if (!S_ISREG(info.st_mode)) return not_regular(path);
  // F_SETFL replaces the status flags as a set. Passing just the append bit clears O_NONBLOCK,
  // which was needed only for the opening, and keeps appending on; passing 0 would turn appending
  // off. The access mode is not affected.
  if (::fcntl(fd.get(), F_SETFL, flags & O_APPEND) != 0) {
    return os_failure("open", path, errno);
  }
  return fd;
}

// Reads until the end instead of trusting the reported size, which can be out of date while a file
// grows and is zero for many files under /proc.
Result<Bytes> read_whole(const fs::path& path) {
  auto fd = TRY(open_file(path, O_RDONLY));
  Bytes bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("read", path, errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

// Without append the old content goes at the opening, before the first byte is written. With
// create false a missing file is an error.
Result<void> write_whole(const fs::path& path, const Bytes& data, bool append, bool create) {
  int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  auto fd = TRY(open_file(path, flags));
  return write_all(fd.get(), data.data(), data.size(), path);
}

class FileSystemPlugin final : public Plugin {
 public:
  std::string_view key() const override { return "fs"; }

  void handle(PluginRequest request) override {
    // Built anew for each request from both the global and the command's own rules, so no scope is
    // carried over between commands.
    FileScope scope = file_scope(request.global_scope, request.command_scope);
    respond_to_call(request.call, run(request.command, request.call, scope));
  }

 private:
  // Each path argument in this class passes through here, and a new command must do the same. Use
  // the returned path and not the raw text, since the returned one is what was admitted.
  Result<fs::path> path_arg(const CommandCall& call, std::string_view command, std::string_view key,
                            const FileScope& scope) {
    auto text = TRY(read_string_arg(call, command, key));
    return admit_command_path(scope, text);
  }

  // Takes the number from "rid". The shared pointer keeps the resource alive for the whole
  // command, even if another thread closes that number meanwhile.
  template <class T>
  Result<std::shared_ptr<T>> resource_arg(const CommandCall& call, std::string_view command) {
    auto rid = TRY(read_u32_arg(call, command, "rid"));
    return shared_resources().get<T>(rid);
  }

  // Tries the command names in turn and returns at the first match. Failures leave early through
  // TRY, so handle is the single place that answers. The reply's type follows the command: raw
  // bytes, text, JSON, or monostate when there is nothing to return.
  Result<ReplyValue> run(const std::string& command, CommandCall& call, const FileScope& scope) {
    if (command == "read_file") return TRY(read_whole(TRY(path_arg(call, command, "path", scope))));
    if (command == "read_text_file") {
      auto bytes = TRY(read_whole(TRY(path_arg(call, command, "path", scope))));
      return std::string(bytes.begin(), bytes.end());
    }
    if (command == "read_text_file_lines") {
      auto path = TRY(path_arg(call, command, "path", scope));
      std::error_code error;
      // Checked before the stream opens, because opening a FIFO that has no writer would block. A
      // set error code means the lookup failed, as for a missing file; without one the path is
      // there but is a directory, device or the like.
      if (!fs::is_regular_file(path, error)) return error ? fs_failure("open", path, error) : not_regular(path);
      std::ifstream stream(path, std::ios::binary);
      if (!stream) return os_failure("open", path, errno);
      return nlohmann::json(shared_resources().add(std::make_shared<LineReader>(std::move(stream))));
    }
    if (command == "read_text_file_lines_next") {
      // The number is read by hand instead of through resource_arg because it is needed again to
      // close the reader.
      auto rid = TRY(read_u32_arg(call, command, "rid"));
      auto reader = TRY(shared_resources().get<LineReader>(rid));
      auto line = reader->next();
      // An empty line is sent as "" and the end as null, so the page must test for null and not
      // for an empty value. The reader's number is no longer valid after the null.
      if (line) return nlohmann::json(*line);
      shared_resources().close(rid);  // the end closes the reader
      return nlohmann::json(nullptr);
    }
    if (command == "write_file" || command == "write_text_file") {
      auto path = TRY(path_arg(call, command, "path", scope));
      Bytes data;
      if (command == "write_file") {
        data = TRY(read_byte_list(call, command, "data"));
      } else {
        auto text = TRY(read_string_arg(call, command, "data"));
        data.assign(text.begin(), text.end());
      }
      // By default a write replaces an existing file and creates a missing one.
      bool append = TRY(optional_flag(call, command, "append", false));
      bool create = TRY(optional_flag(call, command, "create", true));
      // The data and both flags are read first, so a bad argument fails before the file is opened
      // and emptied.
      TRY_VOID(write_whole(path, data, append, create));
      return std::monostate{};
    }
    if (command == "exists") {
      auto path = TRY(path_arg(call, command, "path", scope));
      struct stat info {};
      // Looks at the link itself, so a symbolic link with a missing target still exists. Any
      // failure counts as false, including a parent directory that may not be searched.
      return nlohmann::json(::lstat(path.c_str(), &info) == 0);
    }
    if (command == "stat" || command == "lstat") {
      auto path = TRY(path_arg(call, command, "path", scope));
      struct stat info {};
      // stat follows a symbolic link to its target; lstat describes the link.
      int r = command == "stat" ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
      if (r != 0) return os_failure(command, path, errno);
      return file_info(info);
    }
    if (command == "read_dir") {
      auto path = TRY(path_arg(call, command, "path", scope));
      std::error_code error;
      nlohmann::json entries = nlohmann::json::array();
      std::vector<fs::directory_entry> found;
      // Entries are gathered before the reply is built, so an error halfway gives an error and not
      // a partial list. Stepping with increment and an error code avoids the exception that ++
      // could throw.
      for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) found.push_back(*it);
      if (error) return fs_failure("read directory", path, error);
      // The system returns entries in no particular order; sorting makes the answer repeatable.
      std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
      for (const auto& entry : found) {
        std::error_code ignored;
        // Does not follow links, so a link to a directory is reported as a symlink and not as a
        // directory. An entry that vanished since the listing stays in the list with all three
        // flags false.
        auto status = entry.symlink_status(ignored);
        entries.push_back({{"name", entry.path().filename().string()},
                           {"isDirectory", fs::is_directory(status)},
                           {"isFile", fs::is_regular_file(status)},
                           {"isSymlink", fs::is_symlink(status)}});
      }
      return entries;
    }
    if (command == "mkdir") {
      auto path = TRY(path_arg(call, command, "path", scope));
      bool recursive = TRY(optional_flag(call, command, "recursive", false));
      // The recursive form creates missing parents and accepts a directory that is already there;
      // the plain form fails in both cases.
      if (recursive) {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return fs_failure("create directory", path, error);
        return std::monostate{};
      }
      if (::mkdir(path.c_str(), 0777) != 0) return os_failure("create directory", path, errno);
      return std::monostate{};
    }
    if (command == "remove") {
      auto path = TRY(path_arg(call, command, "path", scope));
      bool recursive = TRY(optional_flag(call, command, "recursive", false));
      std::error_code error;
      if (recursive) {
        fs::remove_all(path, error);
      } else if (!fs::remove(path, error) && !error) {
        return os_failure("remove", path, ENOENT);
      }
      if (error) return fs_failure("remove", path, error);
      return std::monostate{};
    }
    if (command == "rename" || command == "copy_file") {
      // Source and target are both admitted before anything is touched.
      auto from = TRY(path_arg(call, command, "fromPath", scope));
      auto to = TRY(path_arg(call, command, "toPath", scope));
      std::error_code error;
      if (command == "rename") {
        fs::rename(from, to, error);
      } else {
        // Without this option an existing target would be an error; with it a copy replaces the
        // target, as a rename of files does.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
      }
      if (error) return fs_failure(command == "rename" ? "rename" : "copy", from, error);
      return std::monostate{};
    }
    if (command == "truncate") {
      auto path = TRY(path_arg(call, command, "path", scope));
      auto len = TRY(read_optional_u32_arg(call, command, "len"));
      // No length empties the file. A length beyond the present size extends it with zero bytes.
      if (::truncate(path.c_str(), len.value_or(0)) != 0) return os_failure("truncate", path, errno);
      return std::monostate{};
    }
    if (command == "create" || command == "open") return open_handle(command, call, scope);
    if (command == "read") {
      auto handle = TRY(resource_arg<FileHandle>(call, command));
      auto len = TRY(read_u32_arg(call, command, "len"));
      // A request for 100 MiB gets a buffer of 64 MiB, or 67108864 bytes. A short answer is thus
      // normal, and the page should go on reading until it receives no bytes.
      Bytes bytes(std::min<std::size_t>(len, kMaxReadChunk));
      std::lock_guard lock(handle->mutex());
      ssize_t n;
      do {
        n = ::read(handle->fd(), bytes.data(), bytes.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return os_failure("read", handle->path(), errno);
      bytes.resize(static_cast<std::size_t>(n));  // empty at the end of the file
      return bytes;
    }
    if (command == "write") {
      auto handle = TRY(resource_arg<FileHandle>(call, command));
      auto data = TRY(read_byte_list(call, command, "data"));
      // Held over all rounds of write_all, so two writes through one handle cannot mix their
      // bytes.
      std::lock_guard lock(handle->mutex());
      TRY_VOID(write_all(handle->fd(), data.data(), data.size(), handle->path()));
      return nlohmann::json(data.size());
    }
    if (command == "seek") {
      auto handle = TRY(resource_arg<FileHandle>(call, command));
      const auto* offset_json = TRY(read_arg_json(call, command, "offset", Presence::Required));
      // Read as raw JSON because an offset may be negative, for example -10 from "end", which in a
      // 100-byte file gives position 90.
      if (!offset_json->is_number_integer()) return make_error(arg_error(command, "offset", "expected an integer"));
      auto whence_text = TRY(read_optional_string_arg(call, command, "whence")).value_or("start");
      int whence = whence_text == "start"     ? SEEK_SET
                   : whence_text == "current" ? SEEK_CUR
                   : whence_text == "end"     ? SEEK_END
                                              : -1;
      // The three SEEK constants are not negative, so -1 can stand for an unknown word.
      if (whence < 0) return make_error(arg_error(command, "whence", "expected \"start\", \"current\" or \"end\""));
      std::lock_guard lock(handle->mutex());
      off_t position = ::lseek(handle->fd(), static_cast<off_t>(offset_json->get<std::int64_t>()), whence);
      if (position < 0) return os_failure("seek in", handle->path(), errno);
      return nlohmann::json(static_cast<std::uint64_t>(position));
    }
    if (command == "fstat") {
      auto handle = TRY(resource_arg<FileHandle>(call, command));
      struct stat info {};
      if (::fstat(handle->fd(), &info) != 0) return os_failure("stat", handle->path(), errno);
      return file_info(info);
    }
    if (command == "ftruncate") {
      auto handle = TRY(resource_arg<FileHandle>(call, command));
      auto len = TRY(read_optional_u32_arg(call, command, "len"));
      // Changes the size without moving the offset, so it does not take the handle's lock.
      if (::ftruncate(handle->fd(), len.value_or(0)) != 0) return os_failure("truncate", handle->path(), errno);
      return std::monostate{};
    }
    return make_error(command_not_found(call.name));
  }

  Result<ReplyValue> open_handle(const std::string& command, CommandCall& call, const FileScope& scope) {
    auto path = TRY(path_arg(call, command, "path", scope));
    // "create" uses these flags as they are: read and write, made if missing, emptied if present.
    // "open" replaces them below.
    int flags = O_RDWR | O_CREAT | O_TRUNC;
    if (command == "open") {
      bool read = TRY(optional_flag(call, command, "read", false));
      bool write = TRY(optional_flag(call, command, "write", false));
      bool append = TRY(optional_flag(call, command, "append", false));
      bool truncate = TRY(optional_flag(call, command, "truncate", false));
      bool create = TRY(optional_flag(call, command, "create", false));
      bool create_new = TRY(optional_flag(call, command, "createNew", false));
      // With no access asked for, the file is opened for reading.
      if (!read && !write && !append) read = true;
      bool writes = write || append;
      // Append implies writing: append alone gives O_WRONLY with O_APPEND, and read with append
      // gives O_RDWR with O_APPEND.
      flags = writes ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
      if (append) flags |= O_APPEND;
      if (truncate) flags |= O_TRUNC;
      if (create) flags |= O_CREAT;
      // The exclusive flag makes the opening fail if the path already exists, in one step with the
      // creation, so no other process can slip in between.
      if (create_new) flags |= O_CREAT | O_EXCL;
      // Refused before the opening, since truncating through a read-only descriptor has no defined
      // result and creating a file that cannot be written is of little use.
      if (!writes && (truncate || create || create_new)) {
        return make_error("invalid open options: truncate and create need write or append");
      }
    }
    auto fd = TRY(open_file(path, flags));
    // The table now shares ownership of the handle, and the page receives its number.
    return nlohmann::json(shared_resources().add(std::make_shared<FileHandle>(std::move(fd), path)));
  }
};

}  // namespace

std::unique_ptr<Plugin> file_system_plugin() {
  return std::make_unique<FileSystemPlugin>();
}

}  // namespace ravlo::shell
