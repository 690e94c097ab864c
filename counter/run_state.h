// The counter's run settings and run state: process-wide, as every step of a
// run reads them, and reset at the start of each run so that in-process runs
// repeat cleanly.
#ifndef COUNTER_RUN_STATE_H_
#define COUNTER_RUN_STATE_H_

#include <cstdint>
#include <string>

#include "common/count_record.h"
#include "common/option_words.h"
#include "platform/pstring.h"

namespace korvanex {

using NAME50 = platform::PString<50>;

// Run settings: written by READPARAMS only, constant afterwards. File names
// are held whole, folder and all.
extern common::FileNameSetting DATASETNAME;
extern common::FileNameSetting INDEXFILENAME;
extern common::FileNameSetting REPORTFILENAME;
extern NAME50 SYSOPNAME;
extern NAME50 MATRIXPATH;
extern common::STR8 DELETEDATE;
extern std::int16_t MINCOUNT;
extern bool QUIET;
extern bool ZIPSWITCH;
extern bool TESTMODE;
// How far each log was counted (the positions file beside the database):
// recount_log (--recount) counts the log whole all the same; without
// use_positions what is remembered does not decide where counting starts,
// without keep_positions it is not changed. Test mode neither reads nor
// changes it.
extern bool recount_log;
extern bool use_positions;
extern bool keep_positions;

// The log file name as typed on the command line.
extern std::string LOGFILENAME;

// Today, read once at start-up.
extern platform::PString<128> CURRENTDATE;
extern std::uint16_t CURRENTYEAR;
extern std::uint16_t CURRENTMONTH;
extern std::uint16_t CURRENTDAY;
extern std::uint16_t CURRENTDOW;

// Scan counters: 32 bits, since a year's log runs past 32,767 lines.
extern std::int32_t LINECOUNT;
extern std::int32_t DOWNCOUNT;
extern std::int32_t LOGRECS;
// Lines of the log counted by earlier runs, which this run's scan starts
// after: its lines are numbered on from there.
extern std::int32_t lines_before;
// True while the current caller is the sysop.
extern bool SYSOPCALL;

// Every run setting to its default.
void SetDefaultSettings();
// Puts every setting to its default and the state to zero.
void ResetRunState();

}  // namespace korvanex

#endif  // COUNTER_RUN_STATE_H_
