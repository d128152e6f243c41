#include "parlune/shell/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace parlune::shell {

// Reads at most `count` bytes from the start of a regular file. A missing file gives nullopt;
// every other problem is an error naming the file.
Result<std::optional<std::string>> read_file_start(const std::filesystem::path& file, std::size_t count) {
  auto failure = [&](std::string_view reason) { return fail(fmt::format("cannot read {}: {}", file.native(), reason)); };
  auto io_failure = [&] { return failure(std::generic_category().message(errno)); };
  // O_NONBLOCK: a pipe without a writer would otherwise hold the open for good.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return io_failure();
  }
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return io_failure();
  // Pipes, devices and other non-regular files are refused only after opening, which is why the
  // open must not block.
  if (!S_ISREG(info.st_mode)) return failure("not a regular file");
  std::string content(count, '\0');
  std::size_t filled = 0;
  // Loops because read may return fewer bytes than asked. It retries on EINTR and stops early at
  // end of file.
  while (filled < content.size()) {
    const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_failure();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Shrinks the string to what was read, so a shorter file gives a shorter string.
  content.resize(filled);
  return std::optional(std::move(content));
}

}  // namespace parlune::shell
