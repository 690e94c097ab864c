#include "counter/korvanex.h"

#include "counter/counting.h"
#include "counter/extra_options.h"
#include "counter/params.h"
#include "counter/pruned_list.h"
#include "counter/report.h"
#include "counter/run_state.h"
#include "counter/scanner.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/strkit.h"
#include "platform/text_reader.h"

namespace korvanex {

namespace {

void ShowBanner() {
  CURRENTDATE = platform::DATE();
  const platform::DateTime now = platform::Now();
  CURRENTYEAR = static_cast<std::uint16_t>(now.year);
  CURRENTMONTH = static_cast<std::uint16_t>(now.month);
  CURRENTDAY = static_cast<std::uint16_t>(now.day);
  CURRENTDOW = static_cast<std::uint16_t>(now.dow);
  if (CURRENTYEAR == 1980) {
    platform::WriteLine("System date is in 1980, run results may be strange!!!");
  }
  platform::WriteLine(CURRENTDATE.view());
  platform::WriteLine("KORVANEX Ver 3.12 by Ferrowick   August 12, 1989");
  platform::WriteLine("Comments and bug reports are welcome through this program's project pages.");
}

void Run(const std::vector<std::string>& words, void (*scan)(platform::TextReader&)) {
  keyfile::INITKEYFILE();
  ResetRunState();
  COUNTS = keyfile::DATASET();
  STATS = common::FILEDBREC();
  LOGDATE = "";
  BeginPrunedList();

  std::vector<std::string> args = words;
  const ExtraOptions extra = TakeExtraOptions(&args);
  if (extra.silent) {
    args.emplace_back("-Q");  // no echo, progress or screen list
    platform::SetSilence(platform::Silence::kDrop);
  }
  ShowBanner();
  if (extra.silent) {
    // From here on what the screen shows is said only should the run fail.
    platform::SetSilence(platform::Silence::kHold, kSilentHelpNote);
  }
  if (args.empty()) {
    INSTRUCTIONS();
  }
  LOGFILENAME = args[0];
  platform::TextReader log;
  if (log.Open(LOGFILENAME) != 0) {
    platform::WriteLine("Log file not found");
    INSTRUCTIONS();
  }
  READPARAMS(args);
  RECOVERDB();
  OPENDB();
  scan(log);
  OUTP(DELETEDATE);
  if (!extra.pruned_file.empty()) {
    WritePrunedList(extra.pruned_file);
  }
  keyfile::KFClose(COUNTS);
}

}  // namespace

void Main(const std::vector<std::string>& args) {
  Run(args, SCANLOG);
}

void MainCountingEachDownload(const std::vector<std::string>& args) {
  Run(args, SCANLOG_EACH);
}

}  // namespace korvanex
