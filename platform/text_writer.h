// Writing text files with CR LF line ends. Any failure takes the run-time
// failure path, naming the file.
#ifndef PLATFORM_TEXT_WRITER_H_
#define PLATFORM_TEXT_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace platform {

class TextWriter {
 public:
  TextWriter();
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates or replaces name; returns 0 or the error code (nothing else
  // happens on failure, so the caller decides).
  int Create(const std::string& name);
  void Write(std::string_view text);
  // text followed by CR LF.
  void WriteLine(std::string_view text = {});
  // value right-aligned in width characters, wider when it needs more.
  void WriteNumber(long long value, int width);
  // Flushes and closes.
  void Close();
  const std::string& name() const { return name_; }

 private:
  void FlushBuffer();

  std::unique_ptr<File> file_;
  std::string name_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_WRITER_H_
