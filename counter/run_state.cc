#include "counter/run_state.h"

namespace korvanex {

common::FileNameSetting DATASETNAME;
common::FileNameSetting INDEXFILENAME;
common::FileNameSetting REPORTFILENAME;
NAME50 SYSOPNAME;
NAME50 MATRIXPATH;
common::STR8 DELETEDATE;
std::int16_t MINCOUNT = 0;
bool QUIET = false;
bool ZIPSWITCH = false;
bool TESTMODE = false;
bool RECOUNT = false;
bool USEPOSITIONS = true;
bool KEEPPOSITIONS = true;

std::string LOGFILENAME;

platform::PString<128> CURRENTDATE;
std::uint16_t CURRENTYEAR = 0;
std::uint16_t CURRENTMONTH = 0;
std::uint16_t CURRENTDAY = 0;
std::uint16_t CURRENTDOW = 0;

std::int32_t LINECOUNT = 0;
std::int32_t DOWNCOUNT = 0;
std::int32_t LOGRECS = 0;
std::int32_t LINESBEFORE = 0;
bool SYSOPCALL = false;

void SetDefaultSettings() {
  DATASETNAME = common::kDefaultDataFile;
  INDEXFILENAME = common::kDefaultIndexFile;
  REPORTFILENAME = common::kDefaultReportFile;
  SYSOPNAME = "Ferrowick";
  MATRIXPATH = "OUTBOUND";
  DELETEDATE = "00000000";
  MINCOUNT = 0;
  QUIET = false;
  ZIPSWITCH = false;
  TESTMODE = false;
  RECOUNT = false;
  USEPOSITIONS = true;
  KEEPPOSITIONS = true;
}

void ResetRunState() {
  SetDefaultSettings();
  LOGFILENAME.clear();
  CURRENTDATE = "";
  CURRENTYEAR = CURRENTMONTH = CURRENTDAY = CURRENTDOW = 0;
  LINECOUNT = DOWNCOUNT = LOGRECS = LINESBEFORE = 0;
  SYSOPCALL = false;
}

}  // namespace korvanex
