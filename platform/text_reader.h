// Reading text files line by line: a line ends at CR (a following LF is
// skipped) or at a lone LF; the file ends at its end or at the first Ctrl-Z;
// each line keeps its first kMaxLine characters and the rest is skipped.
// Bytes are read in large blocks; nothing is allocated per line.
#ifndef PLATFORM_TEXT_READER_H_
#define PLATFORM_TEXT_READER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

class TextReader {
 public:
  static constexpr std::size_t kMaxLine = 128;

  TextReader();
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens name for reading; returns 0 or the error code.
  int Open(const std::string& name);
  // True when no further line can be read (physical end or Ctrl-Z).
  bool Eof();
  // Reads the next line; false at the end of the file. The view stays valid
  // until the next call. A read failure takes the run-time failure path.
  bool ReadLine(std::string_view* line);
  // Reads up to n of the bytes that follow what was read so far, as they
  // stand (no line cutting, no Ctrl-Z test), for readers that cut lines
  // themselves; returns the count, 0 at the physical end. A read failure
  // takes the run-time failure path.
  std::size_t ReadBlock(char* buf, std::size_t n);
  // Reads up to n bytes at offset as they stand, without moving what the
  // calls above read next; several threads may call it at once. Returns 0
  // or the error code, with *got the count read (short only at the end).
  int ReadAt(std::uint64_t offset, char* buf, std::size_t n, std::size_t* got) const;
  // ReadAt for a reader that looks for the Ctrl-Z itself: what it reads is
  // not looked through, and the reader tells of a Ctrl-Z it met by
  // NoteCtrlZ, for SawCtrlZ.
  int ReadAtUnchecked(std::uint64_t offset, char* buf, std::size_t n, std::size_t* got) const;
  void NoteCtrlZ() const { saw_ctrl_z_.store(true, std::memory_order_relaxed); }
  // True when the file is read front to back only (a pipe, a FIFO): ReadAt
  // then takes rising offsets from one thread, and does not mix with the
  // calls above.
  bool Streamed() const { return file_ && file_->Streamed(); }
  // The file's length in bytes now; 0 or the error code.
  int Size(std::uint64_t* size) const;
  // From now on the file reads as its bytes [begin, end) alone: every call
  // above starts at begin (offset 0 of ReadAt) and ends at end, or earlier at
  // the physical end. For a file that is not Streamed(), before any read.
  void Window(std::uint64_t begin, std::uint64_t end);
  // Whether any byte handed out since Window held a Ctrl-Z.
  bool SawCtrlZ() const { return saw_ctrl_z_.load(std::memory_order_relaxed); }
  const std::string& name() const { return name_; }

 private:
  bool Fill();
  // ReadAt within the window; check says whether it looks for a Ctrl-Z.
  int ReadWindowed(std::uint64_t offset, char* buf, std::size_t n, std::size_t* got,
                   bool check = true) const;

  std::unique_ptr<File> file_;
  std::string name_;
  std::unique_ptr<char[]> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
  std::uint64_t base_ = 0;
  std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
  bool windowed_ = false;  // only a window's reads look for a Ctrl-Z
  mutable std::atomic<bool> saw_ctrl_z_{false};
  char line_[kMaxLine] = {};
};

}  // namespace platform

#endif  // PLATFORM_TEXT_READER_H_
