/*
 * Gathers text in buffer_ and writes it out in pieces, with offset_ as the place in the file for
 * the next one. Create must succeed before anything is written, and Close writes the remainder and
 * reports a late failure, which the destructor cannot do.
 */
#include "platform/text_writer.h"

#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/strkit.h"

namespace platform {
namespace {
constexpr std::size_t kFlushAt = 64 * 1024;
}  // namespace

TextWriter::TextWriter() = default;

TextWriter::~TextWriter() {
  // Best effort only: a destructor cannot take the failure path.
  if (file_) {
    if (!buffer_.empty()) {
      file_->WriteAt(offset_, buffer_.data(), buffer_.size());
    }
    file_->Close();
  }
}

int TextWriter::Create(const std::string& name) {
  if (file_) {
    Close();
  }
  name_ = name;
  buffer_.clear();
  offset_ = 0;
  std::unique_ptr<File> f;
  const int rc = GetEnv()->Open(name, OpenMode::kCreate, &f);
  if (rc != 0) {
    return rc;
  }
  file_ = std::move(f);
  return 0;
}

void TextWriter::Write(std::string_view text) {
  if (!file_) {
    RunTimeFailure(kFileNotOpen, name_);
  }
  buffer_.append(text);
  // Text is appended whole before this test, so a piece can be longer than 64 KiB.
  if (buffer_.size() >= kFlushAt) {
    FlushBuffer();
  }
}

void TextWriter::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void TextWriter::WriteNumber(long long value, int width) {
  Write(RightAligned(value, width));
}

void TextWriter::FlushBuffer() {
  if (buffer_.empty()) {
    return;
  }
  const int rc = file_->WriteAt(offset_, buffer_.data(), buffer_.size());
  if (rc != 0) {
    // Emptied before failing, so the destructor does not try the same bytes again.
    buffer_.clear();
    RunTimeFailure(rc, name_);
  }
  offset_ += buffer_.size();
  buffer_.clear();
}

void TextWriter::Close() {
  if (!file_) {
    RunTimeFailure(kFileNotOpen, name_);
  }
  FlushBuffer();
  // Taken out of file_ first, so a failed close is not repeated by the destructor.
  std::unique_ptr<File> f = std::move(file_);
  const int rc = f->Close();
  if (rc != 0) {
    RunTimeFailure(rc, name_);
  }
}

}  // namespace platform
