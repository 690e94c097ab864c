/*
 * Checks how text files are cut into lines, how windowed reads report a Ctrl-Z, and which codes a
 * failed open or read gives. The line tests write real temporary files and read them back through
 * ReadAll, so that the end of line, the end of file and the 64 KiB block edges are met as in a
 * run. The read failure cannot be had from a real file at will, so an environment installed for
 * that test supplies one.
 */
#include "platform/text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Each view is copied into a string at once, because the next ReadLine reuses the memory behind
// it. After the loop one more ReadLine must fail and clear the view, so every case also checks
// that the end is lasting.
std::vector<std::string> ReadAll(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.File("T.TXT");
  WriteFile(path, bytes);
  TextReader r;
  EXPECT_EQ(r.Open(path), 0);
  std::vector<std::string> lines;
  std::string_view line;
  while (!r.Eof()) {
    EXPECT_TRUE(r.ReadLine(&line));
    lines.emplace_back(line);
    // A reader that never reports the end leaves the loop here, and the check below then fails
    // instead of the test running on for ever.
    if (lines.size() > 100000) {
      break;
    }
  }
  EXPECT_FALSE(r.ReadLine(&line));
  EXPECT_TRUE(line.empty());
  return lines;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// An LF joins a line end only directly after a CR. So LF CR gives an empty line between the two,
// and in CR CR LF the first CR ends "a" while the second, with its LF, ends an empty line. A
// Ctrl-Z within a line keeps the part before it as the last line; one at a line start adds no
// line.
TEST(TextReaderTest, Rules) {
  const std::string s200(200, 'x');
  const Case cases[] = {
      {"empty file", "", {}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR alone", "one\rtwo\r", {"one", "two"}},
      {"lone LF", "one\ntwo\n", {"one", "two"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"Ctrl-Z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z at a line start", "one\r\n\x1Atwo\r\n", {"one"}},
      {"Ctrl-Z first",
       "\x1A"
       "abc",
       {}},
      {"Ctrl-Z after the last line end", "one\r\n\x1A", {"one"}},
      {"200-character line", s200 + "\r\nnext\r\n", {std::string(128, 'x'), "next"}},
      {"exactly 128", std::string(128, 'y') + "\r\n", {std::string(128, 'y')}},
      {"129 without line end", std::string(129, 'z'), {std::string(128, 'z')}},
      {"NUL bytes",
       std::string("a\0b\r\n\0\r\n", 8),
       {std::string("a\0b", 3), std::string(1, '\0')}},
      {"8-bit bytes", "\x80\xFF\xE4\r\n", {"\x80\xFF\xE4"}},
      {"lone CR at the end", "abc\r", {"abc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.name;
  }
}

TEST(TextReaderTest, LinesAcrossBlockBoundaries) {
  // Lines of varied lengths, with CR LF pairs split by the 64 KiB blocks.
  std::string bytes;
  std::vector<std::string> want;
  // Goes on past three whole blocks, so lines of many lengths meet the block edges.
  for (int i = 0; bytes.size() < 3 * 65536 + 100; ++i) {
    std::string line(static_cast<std::size_t>(i % 150), static_cast<char>('a' + i % 26));
    bytes += line;
    // An empty line comes when i is a multiple of 150, hence of 3: it follows a line ended by LF
    // and itself ends in CR LF. If the periods were changed so that an empty LF line followed a CR
    // line, the two ends would read as one CR LF and want would hold a line too many.
    bytes += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\r" : "\n";
    // Lengths run from 0 to 149, so those above 128 are expected cut.
    want.push_back(line.substr(0, 128));
  }
  EXPECT_EQ(ReadAll(bytes), want);
}

// To see the LF, ReadLine must load the next block after the CR. If it did not, the LF would count
// as an end of its own and an empty line would stand between the two.
TEST(TextReaderTest, CrLfSplitExactlyAtBlockEnd) {
  std::string bytes(65535, 'q');
  bytes += "\r\nsecond";  // CR is the block's last byte, LF the next block's first
  const auto lines = ReadAll(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(128, 'q'));
  EXPECT_EQ(lines[1], "second");
}

// ReadLine tests for the end itself, so a caller may loop on its result alone.
TEST(TextReaderTest, ReadLineWithoutEofTests) {
  TempDir dir;
  WriteFile(dir.File("A"), "x\r\ny");
  TextReader r;
  ASSERT_EQ(r.Open(dir.File("A")), 0);
  std::string_view line;
  ASSERT_TRUE(r.ReadLine(&line));
  EXPECT_EQ(line, "x");
  ASSERT_TRUE(r.ReadLine(&line));
  EXPECT_EQ(line, "y");
  EXPECT_FALSE(r.ReadLine(&line));
  EXPECT_TRUE(r.Eof());
}

TEST(TextReaderTest, OpenReportsCodes) {
  TempDir dir;
  TextReader r;
  EXPECT_EQ(r.Open(dir.File("MISSING.LOG")), kFileNotFound);
  EXPECT_EQ(r.Open(dir.File("NODIR/MISSING.LOG")), kPathNotFound);
  WriteFile(dir.File("FILE"), "x");
  // A plain file in the place of a folder counts as a missing path, not as a missing file.
  EXPECT_EQ(r.Open(dir.File("FILE/X.LOG")), kPathNotFound);
  EXPECT_EQ(r.Open(dir.path().string()), kAccessDenied);
}

// An environment whose files fail every read.
class FailingReadEnv : public testing_support::CaptureEnv {
 public:
  class BadFile : public File {
   public:
    int ReadAt(std::uint64_t, void*, std::size_t, std::size_t* got) override {
      *got = 0;
      return kDiskReadError;
    }
    int WriteAt(std::uint64_t, const void*, std::size_t) override { return kDiskWriteError; }
    int Sync() override { return 0; }
    int Truncate(std::uint64_t) override { return 0; }
    int Size(std::uint64_t* s) override {
      *s = 0;
      return 0;
    }
    int Close() override { return 0; }
    const std::string& Name() const override { return name_; }
    std::string name_ = "BAD.LOG";
  };
  // Opening succeeds for any name, so the failure first shows when the reader asks for bytes.
  int Open(const std::string&, OpenMode, std::unique_ptr<File>* f) override {
    *f = std::make_unique<BadFile>();
    return 0;
  }
};

// Within a window, ReadAt looks through what it reads for a Ctrl-Z;
// ReadAtUnchecked leaves that to its reader, which tells by NoteCtrlZ.
TEST(TextReaderTest, CtrlZSeenByReadAtOrTold) {
  TempDir dir;
  const std::string path = dir.File("T.TXT");
  // The literal is split because a hex escape takes in all hex digits after it, and C and D are
  // such digits. The file holds five bytes, with the Ctrl-Z at offset 2.
  WriteFile(path,
            "AB\x1a"
            "CD");
  char buf[8] = {};
  std::size_t got = 0;
  TextReader r;
  ASSERT_EQ(r.Open(path), 0);
  // Covers the whole file, yet matters: without a call of Window no read looks for a Ctrl-Z.
  r.Window(0, 5);
  EXPECT_EQ(r.ReadAtUnchecked(0, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), std::string("AB\x1a"
                                               "CD"));
  EXPECT_FALSE(r.SawCtrlZ());
  r.NoteCtrlZ();
  EXPECT_TRUE(r.SawCtrlZ());
  // A new window clears the flag, and offsets now count from byte 1. Offset 3 is thus byte 4, the
  // D, and the eight bytes asked for shrink to the one left before the window's end.
  r.Window(1, 5);
  EXPECT_FALSE(r.SawCtrlZ());
  EXPECT_EQ(r.ReadAt(3, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "D");
  EXPECT_FALSE(r.SawCtrlZ());
  // The flag follows the bytes a read hands out, not the window's contents: the read of D left it
  // clear, this one takes in the Ctrl-Z.
  EXPECT_EQ(r.ReadAt(0, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), std::string("B\x1a"
                                               "CD"));
  EXPECT_TRUE(r.SawCtrlZ());
}

TEST(TextReaderTest, ReadFailureTakesTheRunTimeFailurePath) {
  // Declared before the object that installs it, so it is destroyed only after it has been
  // uninstalled.
  FailingReadEnv env;
  testing_support::ScopedEnv installed(&env);
  const int code = RunProgram(
      [](const std::vector<std::string>&) {
        TextReader r;
        ASSERT_EQ(r.Open("BAD.LOG"), 0);
        std::string_view line;
        r.ReadLine(&line);
        // Reached only if the failure path returns to its caller; it should end the body and come
        // out as RunProgram's result.
        ADD_FAILURE() << "ReadLine returned after a read failure";
      },
      {});
  EXPECT_EQ(code, 100);
  EXPECT_EQ(env.err, "Runtime error 100: Disk read error (BAD.LOG)\n");
}

}  // namespace
}  // namespace platform
