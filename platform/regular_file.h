// The files that the driver and its platform libraries open by name (the
// registry's hive files and its lock, the configuration store, the trace,
// a library named in the registry) are taken only when they are regular
// files, and a file read whole is read up to a bound: a FIFO, a device or
// a folder named in place of one cannot hang a process in `open` or fill
// its memory, and is refused with a text that says what it is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace mezt48 {

// The most bytes a file read whole may hold, far above any registry hive or
// configuration store in use, so that no real file reaches it.
inline constexpr std::size_t kFileReadMax = std::size_t{64} << 20;

// "it is a FIFO, not a regular file": what a file that is not a regular
// file is, as a refusal says it.
inline std::string NotRegularFileText(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown kind";
  return std::string("it is ") + kind + ", not a regular file";
}

// The bound as a refusal states it: "it is larger than " and this.
inline std::string FileReadMaxText() {
  return std::to_string(kFileReadMax >> 20) + " MiB, the most a file read here may hold";
}

// Why `path` cannot be taken as a regular file (it exists and is something
// else), or "" when it is one or does not exist.
inline std::string NotRegularFileAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return NotRegularFileText(st.st_mode);
}

// A regular file opened by name, closed with the object.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() { Close(); }

  // Opens `path` with `flags` (O_RDONLY to read; O_WRONLY | O_CREAT |
  // O_TRUNC for a file to write, made with `mode`). What the name stands
  // for is looked at first, so that a device is not even opened; the open
  // does not block (a FIFO does not wait for its other end, a terminal not
  // for its carrier) nor make a terminal the process's own, and what was
  // opened is looked at again, for the name may have changed meanwhile.
  // False with Why() and Error() (the system's error number; 0 when the
  // file is refused for what it is).
  bool Open(const std::string& path, int flags, mode_t mode = 0666) {
    Close();
    if (std::string why = NotRegularFileAt(path); !why.empty()) return Refuse(std::move(why));
    fd_ = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd_ < 0) {
      const int error = errno;
      if (std::string why = NotRegularFileAt(path); !why.empty()) return Refuse(std::move(why));
      return SystemFailure(error);
    }
    if (::fstat(fd_, &status_) != 0) return SystemFailure(errno);
    if (!S_ISREG(status_.st_mode)) return Refuse(NotRegularFileText(status_.st_mode));
    return true;
  }

  // Reads the open file from where it stands to its end into `text`; a
  // file longer than kFileReadMax is refused (before anything is read when
  // its size says so, else once the bound is passed).
  bool ReadAll(std::string* text) {
    text->clear();
    if (status_.st_size < 0 || static_cast<std::size_t>(status_.st_size) > kFileReadMax)
      return Refuse("it is larger than " + FileReadMaxText());
    text->reserve(static_cast<std::size_t>(status_.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemFailure(errno);
      if (n == 0) return true;
      if (static_cast<std::size_t>(n) > kFileReadMax - text->size()) {
        text->clear();
        return Refuse("it is larger than " + FileReadMaxText());
      }
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Gives the descriptor up to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }

  int Fd() const { return fd_; }
  const struct stat& Status() const { return status_; }
  int Error() const { return error_; }
  // Why the last step failed: what the file is, or the system's text.
  const std::string& Why() const { return why_; }

 private:
  bool Refuse(std::string why) {
    Close();
    error_ = 0;
    why_ = std::move(why);
    return false;
  }
  bool SystemFailure(int error) {
    Close();
    error_ = error;
    why_ = std::strerror(error);
    return false;
  }

  int fd_ = -1;
  struct stat status_ {};
  int error_ = 0;
  std::string why_;
};

}  // namespace mezt48
