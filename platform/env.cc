// The real environment over POSIX: files by positioned reads and writes,
// the local clock, and the process's standard streams.
#include "platform/env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/error_codes.h"

namespace platform {

std::string DirOf(const std::string& name) {
  const auto slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return name.substr(0, slash);
}

namespace {

int CloseFd(int fd) {
  // close() is not retried on EINTR: the descriptor is gone either way.
  return ::close(fd) == 0 ? 0 : FromErrno(errno, kDiskWriteError);
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string name, bool streamed)
      : fd_(fd), name_(std::move(name)), streamed_(streamed) {}
  ~PosixFile() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (fd_ < 0) {
      return kFileNotOpen;
    }
    if (streamed_) {
      return StreamAt(offset, static_cast<char*>(buf), n, got);
    }
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const ssize_t r = ::pread(fd_, p + *got, n - *got, static_cast<off_t>(offset + *got));
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        const int e = errno;
        return e == EBADF ? kInvalidHandle : e == ENOMEM ? kNotEnoughMemory : kDiskReadError;
      }
      if (r == 0) {
        break;  // end of file
      }
      *got += static_cast<std::size_t>(r);
    }
    return 0;
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (fd_ < 0) {
      return kFileNotOpen;
    }
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno == EBADF ? kInvalidHandle : kDiskWriteError;
      }
      if (r == 0) {
        return kDiskWriteError;
      }
      done += static_cast<std::size_t>(r);
    }
    return 0;
  }

  int Sync() override {
    if (fd_ < 0) {
      return kFileNotOpen;
    }
    while (::fsync(fd_) != 0) {
      if (errno == EINTR) {
        continue;
      }
      // fsync is not supported on some special files; nothing to commit there.
      if (errno == EINVAL || errno == EROFS) {
        return 0;
      }
      return errno == EBADF ? kInvalidHandle : kDiskWriteError;
    }
    return 0;
  }

  int Truncate(std::uint64_t size) override {
    if (fd_ < 0) {
      return kFileNotOpen;
    }
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR) {
        continue;
      }
      return FromErrno(errno, kDiskWriteError);
    }
    return 0;
  }

  int Size(std::uint64_t* size) override {
    *size = 0;
    if (fd_ < 0) {
      return kFileNotOpen;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return FromErrno(errno, kDiskReadError);
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int Close() override {
    if (fd_ < 0) {
      return kFileNotOpen;
    }
    const int fd = fd_;
    fd_ = -1;
    return CloseFd(fd);
  }

  const std::string& Name() const override { return name_; }
  bool Streamed() const override { return streamed_; }

 private:
  // A pipe has no offsets: what lies before offset is read and dropped.
  int StreamAt(std::uint64_t offset, char* p, std::size_t n, std::size_t* got) {
    if (offset < stream_pos_) {
      return kDiskReadError;
    }
    char skip[4096];
    while (stream_pos_ < offset || *got < n) {
      const bool skipping = stream_pos_ < offset;
      const std::size_t want =
          skipping
              ? static_cast<std::size_t>(std::min<std::uint64_t>(offset - stream_pos_, sizeof skip))
              : n - *got;
      const ssize_t r = ::read(fd_, skipping ? skip : p + *got, want);
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        const int e = errno;
        return e == EBADF ? kInvalidHandle : e == ENOMEM ? kNotEnoughMemory : kDiskReadError;
      }
      if (r == 0) {
        break;  // the writer closed its end
      }
      stream_pos_ += static_cast<std::uint64_t>(r);
      if (!skipping) {
        *got += static_cast<std::size_t>(r);
      }
    }
    return 0;
  }

  int fd_;
  std::string name_;
  bool streamed_;
  std::uint64_t stream_pos_ = 0;  // bytes read so far from a streamed file
};

class PosixConsole final : public Console {
 public:
  ~PosixConsole() override { Flush(); }

  void Write(std::string_view bytes) override {
    out_.append(bytes);
    if (out_.size() >= kFlushAt) {
      Flush();
    }
  }

  void WriteError(std::string_view bytes) override {
    Flush();  // keep the order of the two streams on a shared terminal
    WriteAll(2, bytes);
  }

  void Flush() override {
    if (out_.empty()) {
      return;
    }
    WriteAll(1, out_);
    out_.clear();
  }

  bool OutputIsTerminal() override { return ::isatty(1) == 1; }
  bool InputIsTerminal() override { return ::isatty(0) == 1; }

  int ReadKey() override {
    Flush();
    if (!InputIsTerminal()) {
      return -1;
    }
    struct termios old {};
    if (::tcgetattr(0, &old) != 0) {
      return -1;
    }
    struct termios raw = old;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t r;
    do {
      r = ::read(0, &c, 1);
    } while (r < 0 && errno == EINTR);
    ::tcsetattr(0, TCSANOW, &old);
    return r == 1 ? c : -1;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;

  static void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t r = ::write(fd, bytes.data(), bytes.size());
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;  // nowhere left to report it
      }
      bytes.remove_prefix(static_cast<std::size_t>(r));
    }
  }

  std::string out_;
};

// The code of a failed open, rename or remove of name: a missing file is 2,
// but a missing folder on its way is 3, as DOS tells them apart.
int NameError(int err, const std::string& name, int fallback) {
  if (err == ENOENT && name.find('/') != std::string::npos) {
    struct stat st {};
    const std::string dir = DirOf(name);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return kPathNotFound;
    }
  }
  return FromErrno(err, fallback);
}

class PosixLock final : public FileLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::close(fd_); }  // closing the last descriptor drops the lock
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

 private:
  int fd_;
};

class PosixEnv final : public Env {
 public:
  int Open(const std::string& name, OpenMode mode, std::unique_ptr<File>* file) override {
    file->reset();
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    if (name.empty()) {
      return kFileNotFound;
    }
    int fd;
    do {
      fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return NameError(errno, name, kFileNotFound);
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    // Pipes, FIFOs and terminals have no offsets to read at.
    const bool streamed = known && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    *file = std::make_unique<PosixFile>(fd, name, streamed);
    return 0;
  }

  int Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int e = errno;
      if (e == ENOENT && !Exists(from)) {
        return NameError(e, from, kAccessDenied);
      }
      return NameError(e, to, kAccessDenied);
    }
    return 0;
  }

  int Remove(const std::string& name) override {
    if (::unlink(name.c_str()) != 0) {
      return NameError(errno, name, kAccessDenied);
    }
    return 0;
  }

  bool Exists(const std::string& name) override {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  int SyncDirOf(const std::string& name) override {
    const std::string dir = DirOf(name);
    int fd;
    do {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return FromErrno(errno, kPathNotFound);
    }
    int rc = 0;
    while (::fsync(fd) != 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EINVAL && errno != EROFS) {
        rc = kDiskWriteError;
      }
      break;
    }
    ::close(fd);
    return rc;
  }

  DateTime Now() override {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.dow = tm.tm_wday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    return d;
  }

  Console& console() override { return console_; }

  int Lock(const std::string& name, bool exclusive, const std::string& owner,
           std::unique_ptr<FileLock>* lock) override {
    lock->reset();
    if (name.empty()) {
      return kFileNotFound;
    }
    bool writable = true;
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      // A lock file left on read-only media or without write permission
      // still carries the lock; only its note of the holder stays as it is.
      writable = false;
      do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      return NameError(errno, name, kAccessDenied);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    // flock locks belong to the open file, so two holders in one process
    // (runs in tests) exclude each other as two processes do. A shared
    // holder that finds itself alone holds it exclusively for a moment, to
    // write its note without another holder writing beside it; one that
    // joins others leaves the note of the first.
    auto take = [fd](int how) {
      int rc;
      do {
        rc = ::flock(fd, how | LOCK_NB);
      } while (rc != 0 && errno == EINTR);
      return rc == 0 ? 0 : errno == EWOULDBLOCK ? kLockTaken : FromErrno(errno, kAccessDenied);
    };
    int rc = take(LOCK_EX);
    bool alone = rc == 0;
    if (rc == kLockTaken && !exclusive) {
      rc = take(LOCK_SH);
    }
    if (rc != 0) {
      ::close(fd);
      return rc;
    }
    if (writable && alone) {
      const std::string note = owner + " (process " + std::to_string(::getpid()) + ")\n";
      // Written before the cut, so that the file always holds a whole note.
      if (::pwrite(fd, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size())) {
        (void)::ftruncate(fd, static_cast<off_t>(note.size()));
      }
    }
    if (alone && !exclusive) {
      // Not atomic: a writer may come in between, and is then waited for.
      if (const int shared = take(LOCK_SH); shared != 0) {
        ::close(fd);
        return shared;
      }
    }
    *lock = std::make_unique<PosixLock>(fd);
    return 0;
  }

 private:
  PosixConsole console_;
};

// The seam is process-wide by design: every file, clock and console access
// of any routine reaches the one Env a test or the fault injector installed.
Env* g_env = nullptr;
Env* g_default_env = nullptr;

void FlushDefaultConsole() {
  if (g_default_env != nullptr) {
    g_default_env->console().Flush();
  }
}

}  // namespace

Env* DefaultEnv() {
  // Never destroyed, so that static destruction order cannot matter; what is
  // still buffered for standard output is written when the process ends.
  static Env* const env = [] {
    g_default_env = new PosixEnv();
    std::atexit(FlushDefaultConsole);
    return g_default_env;
  }();
  return env;
}

Env* GetEnv() {
  return g_env != nullptr ? g_env : DefaultEnv();
}

void SetEnv(Env* env) {
  g_env = env;
}

}  // namespace platform
