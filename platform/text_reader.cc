/*
 * Cuts a file into lines from a 64 KiB block and also hands out raw bytes by offset. Eof and
 * ReadLine use the block's unread part, from pos_ to end_, and Fill loads the next block from
 * offset_. Every read goes through ReadWindowed, which adds base_ and stops at limit_. Open must
 * succeed before any reading, and once at_end_ is set the line calls give nothing more until Open
 * or Window clears it.
 */
#include "platform/text_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/program_exit.h"

namespace platform {
namespace {
constexpr std::size_t kBlock = 64 * 1024;
constexpr char kCtrlZ = 26;
}  // namespace

TextReader::TextReader() = default;
TextReader::~TextReader() = default;

int TextReader::Open(const std::string& name) {
  // The old file goes and all positions are reset before the new one is opened, so after a failed
  // Open the reader holds no file.
  if (file_) {
    file_->Close();
  }
  file_.reset();
  name_ = name;
  pos_ = end_ = 0;
  offset_ = 0;
  at_end_ = false;
  base_ = 0;
  limit_ = std::numeric_limits<std::uint64_t>::max();
  saw_ctrl_z_ = false;
  windowed_ = false;
  std::unique_ptr<File> f;
  const int rc = GetEnv()->Open(name, OpenMode::kRead, &f);
  if (rc != 0) {
    return rc;
  }
  if (!block_) {
    block_ = std::make_unique<char[]>(kBlock);
  }
  file_ = std::move(f);
  return 0;
}

int TextReader::Size(std::uint64_t* size) const {
  *size = 0;
  if (!file_) {
    return kFileNotOpen;
  }
  return file_->Size(size);
}

void TextReader::Window(std::uint64_t begin, std::uint64_t end) {
  base_ = begin;
  // An end before begin gives an empty window; otherwise limit_ - base_ would wrap round to a huge
  // room.
  limit_ = std::max(begin, end);
  offset_ = 0;
  pos_ = end_ = 0;
  at_end_ = false;
  saw_ctrl_z_ = false;
  windowed_ = true;
}

int TextReader::ReadWindowed(std::uint64_t offset, char* buf, std::size_t n, std::size_t* got,
                             bool check) const {
  *got = 0;
  if (!file_) {
    return kFileNotOpen;
  }
  const std::uint64_t room = limit_ - base_;
  if (offset >= room) {
    return 0;
  }
  // For the window 100 to 250, offset 120 and n 64, room is 150, so n becomes 30 and the read
  // starts at byte 220.
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, room - offset));
  const int rc = file_->ReadAt(base_ + offset, buf, n, got);
  if (check && windowed_ && *got > 0 && std::memchr(buf, kCtrlZ, *got) != nullptr) {
    saw_ctrl_z_.store(true, std::memory_order_relaxed);
  }
  return rc;
}

// Call it only when the block is used up, since it loads over it. A short read is not the end;
// only a read of no bytes is.
bool TextReader::Fill() {
  if (at_end_) {
    return false;
  }
  if (!file_) {
    RunTimeFailure(kFileNotOpen, name_);
  }
  std::size_t got = 0;
  const int rc = ReadWindowed(offset_, block_.get(), kBlock, &got);
  if (rc != 0) {
    RunTimeFailure(rc, name_);
  }
  offset_ += got;
  pos_ = 0;
  end_ = got;
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  return true;
}

int TextReader::ReadAt(std::uint64_t offset, char* buf, std::size_t n, std::size_t* got) const {
  return ReadWindowed(offset, buf, n, got);
}

int TextReader::ReadAtUnchecked(std::uint64_t offset, char* buf, std::size_t n,
                                std::size_t* got) const {
  return ReadWindowed(offset, buf, n, got, false);
}

std::size_t TextReader::ReadBlock(char* buf, std::size_t n) {
  // What the line calls left in the block goes out first, so the count may be below n with more to
  // come; callers go on until 0.
  if (pos_ < end_) {
    const std::size_t take = std::min(n, end_ - pos_);
    std::memcpy(buf, block_.get() + pos_, take);
    pos_ += take;
    return take;
  }
  if (at_end_ || n == 0) {
    return 0;
  }
  if (!file_) {
    RunTimeFailure(kFileNotOpen, name_);
  }
  std::size_t got = 0;
  // The block is empty here and offset_ stands just after it, so bytes can go straight to the
  // caller in order.
  const int rc = ReadWindowed(offset_, buf, n, &got);
  if (rc != 0) {
    RunTimeFailure(rc, name_);
  }
  offset_ += got;
  if (got == 0) {
    at_end_ = true;
  }
  return got;
}

bool TextReader::Eof() {
  if (at_end_) {
    return true;
  }
  if (pos_ == end_ && !Fill()) {
    return true;
  }
  if (block_[pos_] == kCtrlZ) {
    at_end_ = true;
    return true;
  }
  return false;
}

bool TextReader::ReadLine(std::string_view* line) {
  if (Eof()) {
    *line = {};
    return false;
  }
  std::size_t n = 0;
  const char* b = block_.get();
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      break;  // physical end: the last line has no line end
    }
    std::size_t i = pos_;
    while (i < end_ && b[i] != '\r' && b[i] != '\n' && b[i] != kCtrlZ) {
      ++i;
    }
    // Past kMaxLine nothing is copied, but the scan still runs to the line end, so the rest does
    // not become a line. The copy in line_ also lets Fill replace the block in mid-line.
    if (n < kMaxLine) {
      const std::size_t take = std::min(i - pos_, kMaxLine - n);
      std::memcpy(line_ + n, b + pos_, take);
      n += take;
    }
    pos_ = i;
    if (i == end_) {
      continue;  // the line goes on in the next block
    }
    const char c = b[i];
    if (c == kCtrlZ) {
      at_end_ = true;  // the file ends here; the Ctrl-Z is not consumed
      break;
    }
    ++pos_;
    if (c == '\r') {
      // A CR as the block's last byte needs the next block to show whether an LF follows. At the
      // end of the file Fill leaves pos_ equal to end_, and the test below reads nothing.
      if (pos_ == end_) {
        Fill();
      }
      if (pos_ < end_ && b[pos_] == '\n') {
        ++pos_;
      }
    }
    break;
  }
  *line = std::string_view(line_, n);
  return true;
}

}  // namespace platform
