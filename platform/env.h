// The one seam through which every file, clock and terminal access passes, so
// that journaling, fault injection and a test clock attach in one place.
//
// Every fallible call returns 0 on success or an error code in the numbering
// the programs report (see error_codes.h): 2 file not found, 3 path not
// found, 5 access denied, 100 read failure, 101 write failure, and so on.
#ifndef PLATFORM_ENV_H_
#define PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write
  kCreate,     // create, or truncate an existing file; read and write
};

// An open file addressed by byte offset. ReadAt may be called from several
// threads at once on a file only read; nothing else here is thread-safe.
// A streamed file (a pipe, a FIFO, a terminal) is read front to back only.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset into buf; *got receives the count actually
  // read (short at the end of the file). Returns 0 or an error code.
  virtual int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) = 0;
  // Writes all n bytes at offset, growing the file as needed. A short write
  // is a failure (101).
  virtual int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) = 0;
  // Commits the file's data and length to stable storage.
  virtual int Sync() = 0;
  virtual int Truncate(std::uint64_t size) = 0;
  virtual int Size(std::uint64_t* size) = 0;
  // Closes the handle; the object may then only be destroyed.
  virtual int Close() = 0;
  // The name the file was opened under, for error reports.
  virtual const std::string& Name() const = 0;
  // True when the file can only be read front to back: ReadAt then takes
  // offsets in rising order from one thread, skips what it is asked to pass
  // over, and fails for bytes already read.
  virtual bool Streamed() const { return false; }
  // A hint that bytes [offset, offset + n) are about to be read: a file that
  // holds them in memory may start bringing them closer. Never reads the
  // file itself; by default it does nothing.
  virtual void WillRead(std::uint64_t offset, std::size_t n) {
    (void)offset;
    (void)n;
  }
};

// Calendar time in local time.
struct DateTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int dow = 0;    // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The process's terminal: standard output, standard error, standard input.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Write(std::string_view bytes) = 0;       // standard output
  virtual void WriteError(std::string_view bytes) = 0;  // standard error
  virtual void Flush() = 0;
  virtual bool OutputIsTerminal() = 0;
  virtual bool InputIsTerminal() = 0;
  // One byte from standard input when it is a terminal; -1 otherwise
  // (never blocks when input is redirected).
  virtual int ReadKey() = 0;
};

// A lock of the operating system on a file, held until the object is
// destroyed, and gone with the process however it ends (also by a kill).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class Env {
 public:
  virtual ~Env() = default;
  virtual int Open(const std::string& name, OpenMode mode, std::unique_ptr<File>* file) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& name) = 0;
  // True when a file of that name is present; changes nothing.
  virtual bool Exists(const std::string& name) = 0;
  // Commits the directory holding name, so that a create, rename or remove
  // of name survives a power cut.
  virtual int SyncDirOf(const std::string& name) = 0;
  virtual DateTime Now() = 0;
  virtual Console& console() = 0;
  // Tries once, without waiting, to lock the file name, shared or
  // exclusive, creating it when missing (an existing one keeps its place).
  // While held, the file holds owner and this process's number (for a shared
  // lock, those of its first holder), so that a run that finds the lock
  // taken can name who has it. Returns 0, kLockTaken
  // when another holder is in the way, or the code of a failed create or
  // open. A file that exists but cannot be written is locked all the same.
  virtual int Lock(const std::string& name, bool exclusive, const std::string& owner,
                   std::unique_ptr<FileLock>* lock) = 0;
};

// The process-wide environment: the real one unless a test or the fault
// injector installed another. Never null.
Env* GetEnv();

// Installs env (not owned) as the process-wide environment; nullptr restores
// the real one.
void SetEnv(Env* env);
// The real environment over the operating system.
Env* DefaultEnv();

// The directory holding the file name, as SyncDirOf commits it: "." for a
// bare name, "/" for one at the root.
std::string DirOf(const std::string& name);

}  // namespace platform

#endif  // PLATFORM_ENV_H_
