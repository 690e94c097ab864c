// The fatal path: the KEYFILE.ERR report, the error window on a terminal
// and redirected, the key wait, the hook and the exit code.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "keyfile/dataset.h"
#include "keyfile/status.h"
#include "keyfile/tests/engine_fixture.h"
#include "platform/clock.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace keyfile::testing_engine {
namespace {

// An 80 x 25 screen fed with the ANSI output of the screen layer.
class Screen {
 public:
  // Replays the output one piece at a time: an escape sequence goes to Control, a bell is counted,
  // and a character goes to Put. What remains is the final picture and cursor, which the tests
  // examine by column and row, both counted from 1.
  explicit Screen(const std::string& out) {
    for (auto& row : cells_) {
      row.fill(" ");
    }
    std::size_t i = 0;
    while (i < out.size()) {
      const unsigned char c = static_cast<unsigned char>(out[i]);
      if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
        // The sequence runs up to its first letter, which names the operation. If the output
        // breaks off before one, out[j] is the null character at the end of the string, and
        // Control ignores it.
        std::size_t j = i + 2;
        while (j < out.size() && !std::isalpha(static_cast<unsigned char>(out[j]))) {
          ++j;
        }
        Control(out.substr(i + 2, j - i - 2), out[j]);
        i = j + 1;
      } else if (c == '\a') {
        ++bells;
        ++i;
      } else if (c == '\r' || c == '\n') {
        // Line ends do not move the cursor here; apart from the advance after each character, the
        // position comes from 'H' sequences.
        ++i;
      } else {
        // The lead byte gives the length of a UTF-8 character. The corner U+2554 starts with E2,
        // which lies below F0, so three bytes go into one cell.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        Put(out.substr(i, len));
        i += len;
      }
    }
  }
  // Text of row y from column x, as many cells as text has characters.
  std::string Text(int x, int y, std::size_t n) const {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
      s += cells_[y - 1][x - 1 + k];
    }
    return s;
  }
  const std::string& Cell(int x, int y) const { return cells_[y - 1][x - 1]; }
  // Gives 0 for a cell that nothing was written to.
  int Fore(int x, int y) const { return fore_[y - 1][x - 1]; }
  int row = 1, col = 1, fg = 37, bells = 0;
  bool cleared_to_eol = false;

 private:
  // Handles position, colour and clear-to-end-of-line, and ignores other operations. Position and
  // colour need their numbers present, because std::stoi throws on empty text.
  void Control(const std::string& args, char op) {
    if (op == 'H') {
      const auto semi = args.find(';');
      row = std::stoi(args.substr(0, semi));
      col = std::stoi(args.substr(semi + 1));
    } else if (op == 'm') {
      // "0;fg;bg"
      const auto a = args.find(';');
      const auto b = args.find(';', a + 1);
      // For "0;97;40" the semicolons are at 1 and 4, so two characters from position 2 give 97.
      fg = std::stoi(args.substr(a + 1, b - a - 1));
    } else if (op == 'K') {
      // Noted but not carried out, so the cells of that row keep what was written to them.
      cleared_to_eol = true;
    }
  }
  void Put(const std::string& ch) {
    // Characters outside the screen are dropped, yet the column still advances; there is no wrap
    // to the next row.
    if (row >= 1 && row <= 25 && col >= 1 && col <= 80) {
      cells_[row - 1][col - 1] = ch;
      fore_[row - 1][col - 1] = fg;
    }
    ++col;
  }
  // Strings rather than chars, since one box character takes several bytes.
  std::array<std::array<std::string, 80>, 25> cells_;
  std::array<std::array<int, 80>, 25> fore_{};
};

class FatalTest : public EngineTest {
 protected:
  // A one-page count dataset C.DAT / C.IDX with three keys.
  void MakeDataset() {
    DATASET ds;
    KFCreate(ds, FILENAME("C.DAT"), 46, FILENAME("C.IDX"), 12);
    const std::string rec(46, 'r');
    for (const char* k : {"ALPHA", "BETA", "GAMMA"}) {
      AnyKey key(k);
      KFInsert(ds, rec.data(), key);
    }
    KFClose(ds);
  }
  // Runs body with a capture environment on a terminal.
  testing_support::CaptureEnv& RunOnTerminal(const std::function<void()>& body,
                                             const std::string& keys = {}) {
    env_.output_is_terminal = true;
    // The input counts as a terminal when there are keys to read. Without keys, a run shows the
    // window with no terminal to wait on.
    env_.input_is_terminal = !keys.empty();
    env_.keys = keys;
    testing_support::ScopedEnv scoped(&env_);
    // Screen state and clock are shared by the process: both are set up before the run and put
    // back after it, so that nothing carries over into another test.
    platform::ResetScreen();
    platform::SetTestClock(testing_support::MakeDateTime(1991, 3, 7, 14, 5, 9));
    code_ = platform::RunProgram([&](const auto&) { body(); }, {});
    platform::SetTestClock(std::nullopt);
    platform::ResetScreen();
    return env_;
  }
  testing_support::CaptureEnv env_;
  int code_ = -1;
};

// Matches the fixed clock of these tests, 7 March 1991 at 14:05:09, as month/day/year and without
// leading zeros. Two spaces precede the time.
constexpr char kFirstLine[] = "Keyed Access Fatal Error generated at  14:5:9 3/7/1991\r\n\r\n";

TEST_F(FatalTest, ReportAtDepthThreeNamesTheRoutineAndTheDatasetCall) {
  MakeDataset();
  const auto result = RunFatal([this] {
    DATASET ds;
    KFOpen(ds, FILENAME("C.DAT"), 46, FILENAME("C.IDX"), 12);
    // The index loses its page behind the engine's back.
    std::filesystem::resize_file(Path("C.IDX"), 1601);
    char rec[46];
    AnyKey key("BETA");
    KFRead(ds, rec, key, EXACTMATCH);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(ErrorLog(), std::string(kFirstLine) +
                            "Error 100: Disk read error\r\n\r\n"
                            "File: C.IDX\r\nRecord: 1\r\n\r\n"
                            "Error occured in procedure/function GetRec\r\n"
                            "As a result from a call to KFRead\r\n");
}

TEST_F(FatalTest, ReportAtDepthTwoNamesTheLastRoutineEnteredBelowTheTop) {
  MakeDataset();
  const auto result = RunFatal([] {
    DATASET ds;
    // The dataset was created with 46-byte records. The mismatch appears while KFOpen is still
    // opening the data file, and the report has no "As a result" line here.
    KFOpen(ds, FILENAME("C.DAT"), 40, FILENAME("C.IDX"), 12);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(ErrorLog(), std::string(kFirstLine) +
                            "Error 1003: Data File created with different record size\r\n\r\n"
                            "File: C.DAT\r\nRecord: 0\r\n\r\n"
                            "Error occured in procedure/function GetRec\r\n");
  EXPECT_NE(result.out.find("1003: Data File created with different record size"),
            std::string::npos);
}

TEST_F(FatalTest, ReportBeforeAnyTracedRoutineHasNoFileLines) {
  const auto result = RunFatal([] {
    INITKEYFILE();
    DefaultEngine().KFSTATUS = MEMOVERFLOW;
    KFCRASH(DefaultEngine(), FILENAME(), 0);
  });
  EXPECT_EQ(result.exit_code, 255);
  // There are no File and Record lines here, although a record number was passed. The missing
  // routine name is not enough to drop them: the next test has no routine name either and does
  // print them.
  EXPECT_EQ(ErrorLog(), std::string(kFirstLine) +
                            "Error 1005: Not enough memory for page stack\r\n\r\n\r\n"
                            "Error occured in procedure/function \r\n");
}

TEST_F(FatalTest, CodeWithoutMessageAndTimesWithoutLeadingZeros) {
  const auto result = testing_support::RunInProcess(
      [](const auto&) {
        // A code with no message of its own is shown as the bare number, without the colon that
        // would introduce a text.
        DefaultEngine().KFSTATUS = 18;
        KFCRASH(DefaultEngine(), FILENAME("X.DAT"), -3);
      },
      {}, dir_.path().string(), testing_support::MakeDateTime(2003, 1, 2, 9, 5, 3));
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(ErrorLog(),
            "Keyed Access Fatal Error generated at  9:5:3 1/2/2003\r\n\r\n"
            "Error 18\r\n\r\nFile: X.DAT\r\nRecord: -3\r\n\r\n"
            "Error occured in procedure/function \r\n");
  EXPECT_NE(result.out.find("18\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("18:"), std::string::npos);
}

TEST_F(FatalTest, WindowOnATerminal) {
  MakeDataset();
  testing_support::CaptureEnv& env = RunOnTerminal(
      [] {
        DATASET ds;
        KFOpen(ds, FILENAME("C.DAT"), 40, FILENAME("C.IDX"), 12);
      },
      "xy");
  EXPECT_EQ(code_, 255);
  EXPECT_EQ(env.keys, "y") << "one key is read and discarded";
  const Screen s(env.out);
  EXPECT_GE(s.bells, 1);
  // The double-line frame spans columns 5 to 75 and rows 18 to 23, with the title set into its top
  // edge.
  EXPECT_EQ(s.Cell(5, 18), "\u2554");
  EXPECT_EQ(s.Cell(75, 18), "\u2557");
  EXPECT_EQ(s.Cell(5, 23), "\u255A");
  EXPECT_EQ(s.Cell(75, 23), "\u255D");
  for (int y = 19; y <= 22; ++y) {
    EXPECT_EQ(s.Cell(5, y), "\u2551");
    EXPECT_EQ(s.Cell(75, y), "\u2551");
  }
  EXPECT_EQ(s.Cell(6, 18), "\u2550");
  EXPECT_EQ(s.Cell(74, 23), "\u2550");
  EXPECT_EQ(s.Text(29, 18, 20), " Keyed Access Error ");
  EXPECT_EQ(s.Fore(30, 18), 97);  // white title
  // Exactly the 50 characters of the message, from column 8.
  EXPECT_EQ(s.Text(8, 20, 50), "1003: Data File created with different record size");
  EXPECT_EQ(s.Text(21, 22, 36), "See KEYFILE.ERR for more information");
  EXPECT_EQ(s.Fore(21, 22), 97);
  // Afterwards: row 24, low intensity, cleared to the end of the line.
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.fg, 37);
  EXPECT_TRUE(s.cleared_to_eol);
}

TEST_F(FatalTest, WindowSaysSoWhenTheReportCannotBeCreated) {
  // A directory of that name keeps the report file from being created, even for a user with full
  // rights.
  std::filesystem::create_directory(Path("KEYFILE.ERR"));
  testing_support::CaptureEnv& env = RunOnTerminal([] {
    DefaultEngine().KFSTATUS = 101;
    KFCRASH(DefaultEngine(), FILENAME("X.DAT"), 4);
  });
  EXPECT_EQ(code_, 255);
  const Screen s(env.out);
  // This notice takes the place of the pointer to KEYFILE.ERR in row 22. At 39 characters instead
  // of 36, it starts one column further left.
  EXPECT_EQ(s.Text(20, 22, 39), "Could not create error file KEYFILE.ERR");
  EXPECT_EQ(s.Text(8, 20, 21), "101: Disk write error");
}

TEST_F(FatalTest, RedirectedWindowIsPlainText) {
  const auto result = RunFatal([] {
    DefaultEngine().KFSTATUS = 1003;
    KFCRASH(DefaultEngine(), FILENAME("C.DAT"), 0);
  });
  EXPECT_EQ(result.exit_code, 255);
  // Without a terminal there may be no escape sequences at all, just the title, message and notice
  // as text.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_NE(result.out.find("Keyed Access Error"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("1003: Data File created with different record size\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("See KEYFILE.ERR for more information"), std::string::npos);
}

// At namespace scope, so that the hooks, which are lambdas without captures, can count their
// calls.
int hook_calls = 0;

TEST_F(FatalTest, HookRunsOnceAndAFatalErrorInsideItEndsAtOnce) {
  hook_calls = 0;
  const auto result = RunFatal([] {
    // The report of error 101 is written before the hook runs. The second KFCRASH finds INHANDLER
    // set and ends the program at once, without calling the hook again or replacing the report.
    DefaultEngine().KFERRORPROC = [] {
      ++hook_calls;
      DefaultEngine().KFSTATUS = 100;
      KFCRASH(DefaultEngine(), FILENAME("SECOND.DAT"), 9);
    };
    DefaultEngine().KFSTATUS = 101;
    KFCRASH(DefaultEngine(), FILENAME("FIRST.DAT"), 1);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(DefaultEngine().INHANDLER);
  // The report of the first error stands.
  EXPECT_NE(ErrorLog().find("File: FIRST.DAT"), std::string::npos);
  EXPECT_EQ(ErrorLog().find("SECOND"), std::string::npos);

  hook_calls = 0;
  // INHANDLER is still set from the first run. Without this reset the next crash would count as
  // one inside the handler, and its hook would not run.
  INITKEYFILE();
  const auto plain = RunFatal([] {
    DefaultEngine().KFERRORPROC = [] { ++hook_calls; };
    DefaultEngine().KFSTATUS = 101;
    KFCRASH(DefaultEngine(), FILENAME("FIRST.DAT"), 1);
  });
  EXPECT_EQ(plain.exit_code, 255);
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(FatalTest, ProcessEndsWithExitCode255) {
  MakeDataset();
  // A child process runs as a program's main does.
  EXPECT_EXIT(
      {
        testing_support::CaptureEnv env;
        platform::SetEnv(&env);
        std::exit(platform::RunProgram(
            [](const auto&) {
              // The stored size is 46, so opening with 20 is fatal and the code reaches std::exit
              // through RunProgram.
              DATASET ds;
              KFOpen(ds, FILENAME("C.DAT"), 20, FILENAME("C.IDX"), 12);
            },
            {}));
      },
      ::testing::ExitedWithCode(255), "");
  // The child wrote its report into the temporary folder it shares with the parent, so it can be
  // read here after the child has ended.
  EXPECT_NE(ErrorLog().find("Error 1003"), std::string::npos);
}

}  // namespace
}  // namespace keyfile::testing_engine
