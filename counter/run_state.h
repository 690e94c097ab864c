// The counter's run settings and run state: made by each run and handed to
// every step that needs them, so that runs may follow one another in-process
// without anything left over from the one before.
#ifndef COUNTER_RUN_STATE_H_
#define COUNTER_RUN_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/count_record.h"
#include "common/option_words.h"
#include "counter/log_positions.h"
#include "counter/log_scan.h"
#include "keyfile/dataset.h"
#include "platform/pstring.h"

namespace korvanex {

using Name50 = platform::PString<50>;

// A run's settings: written by READPARAMS and the "--" options, constant
// afterwards. File names are held whole, folder and all.
struct Settings {
  common::FileNameSetting DATASETNAME;
  common::FileNameSetting INDEXFILENAME;
  common::FileNameSetting REPORTFILENAME;
  Name50 SYSOPNAME;
  Name50 MATRIXPATH;
  common::STR8 DELETEDATE;
  std::int16_t MINCOUNT = 0;
  bool QUIET = false;
  bool ZIPSWITCH = false;
  bool TESTMODE = false;
  // How far each log was counted (the positions file beside the database):
  // recount_log (--recount) counts the log whole all the same; without
  // use_positions what is remembered does not decide where counting starts,
  // without keep_positions it is not changed. Test mode neither reads nor
  // changes it.
  bool recount_log = false;
  bool use_positions = true;
  bool keep_positions = true;

  // The log file name as typed on the command line.
  std::string log_file_name;

  // How the fast scan cuts the log; {0, 0} for what the machine allows.
  // Only tests choose another.
  LogScanShape scan_shape = {0, 0};
};

// The settings of a run given no options: FILENBR.DAT/.IDX/.RPT, sysop
// Ferrowick, OUTBOUND excluded, nothing pruned.
Settings DefaultSettings();

// Today, read once at start-up.
struct RunDate {
  platform::PString<128> CURRENTDATE;
  std::uint16_t CURRENTYEAR = 0;
  std::uint16_t CURRENTMONTH = 0;
  std::uint16_t CURRENTDAY = 0;
  std::uint16_t CURRENTDOW = 0;
};

// What a run changes as it goes. Stays where it was made: the dataset does.
struct RunState {
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  RunDate today;

  // Scan counters: 32 bits, since a year's log runs past 32,767 lines.
  std::int32_t LINECOUNT = 0;
  std::int32_t DOWNCOUNT = 0;
  std::int32_t LOGRECS = 0;
  // Lines of the log counted by earlier runs, which this run's scan starts
  // after: its lines are numbered on from there.
  std::int32_t lines_before = 0;
  // True while the current caller is the sysop.
  bool SYSOPCALL = false;
  // Columns 3 to 8 of the download line being counted; read by INCREMENT.
  platform::PString<9> LOGDATE;

  // The count database and the one count record in memory.
  keyfile::DATASET COUNTS;
  common::FILEDBREC STATS;

  // From where the log's counting starts to where it is remembered.
  RunPositions positions;
  // The entries pruning deleted, in key order, for --pruned.
  std::vector<common::FILEDBREC> pruned;
};

}  // namespace korvanex

#endif  // COUNTER_RUN_STATE_H_
