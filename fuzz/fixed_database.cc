/*
 * Builds a small count database by running the counter over a synthetic log, then hands copies of
 * it to the targets. The first request runs korvanex in a scratch folder of its own and keeps the
 * bytes of both files in memory; later requests only write those bytes out again. The log text and
 * the file bytes are function-local statics, so each is made once per process, and a failed build
 * aborts through Finding.
 */
#include "fuzz/fixed_database.h"

#include "counter/korvanex.h"

namespace kvx_fuzz {

namespace {

struct Files {
  std::string data;
  std::string index;
};

const Files& Database() {
  static const Files files = [] {
    // This folder is removed when the lambda returns; only the bytes read from it live on.
    Scratch maker("fixed-database");
    maker.Write("ACTIVITY.LOG", FixedLog());
    const int code = RunConfined(korvanex::Main, {"ACTIVITY.LOG", "-Q"}, maker.path());
    if (code != 0) {
      Finding("korvanex cannot count the fixed log: code " + std::to_string(code));
    }
    bool data_present = false;
    bool index_present = false;
    Files f{maker.Read("FILENBR.DAT", &data_present), maker.Read("FILENBR.IDX", &index_present)};
    if (!data_present || !index_present) {
      Finding("korvanex made no fixed database");
    }
    return f;
  }();
  return files;
}

}  // namespace

const std::string& FixedLog() {
  // Downloads on both sides of the report dates the targets use, a .ARC that
  // a listed .ZIP falls back to, a sysop call that is not counted, and enough
  // names for a tree of two levels.
  static const std::string log = [] {
    std::string text =
        "+ 02 Jan 07:24:51 OPUS DL-Z C:\\FILES\\ZIPPER21.ZIP\r\n"
        "+ 02 Jan 07:30:00 OPUS DL-Z C:\\FILES\\OLDIE.ARC\r\n"
        "= 15 Mar 09:10:00 MAX  DL-Z D:\\FILES\\UTIL\\PKZ110.EXE\r\n"
        "+ 15 Mar 09:11:00 BINK Sent-Z/32 C:\\PUB\\NODELIST.A42\r\n"
        "+ 21 Aug 02:30:49 BINK Sent-Z/32 C:\\BINK\\OUTBOUND\\00EA0038.OUT\r\n"
        "+ 21 Aug 07:13:52 MAX  Ferrowick calling\r\n"
        "= 21 Aug 07:14:00 MAX  DL-Z D:\\FILES\\SYSOP.ZIP\r\n"
        "+ 21 Aug 08:13:52 MAX  Doris Kettleworth calling\r\n"
        "= 21 Aug 08:24:51 MAX  DL-Z D:\\FILES\\UTIL\\ZIPPER21.ZIP\r\n"
        "= 21 Aug 08:25:51 MAX  DL-Z D:\\FILES\\UTIL\\NEWS.TXT\r\n";
    static const char* const kDates[] = {"03 Feb", "11 Apr", "30 May", "09 Jun"};
    // i % 4 deals the names round the four dates: i = 0 gives GEN100.ZIP on 03 Feb, i = 99 gives
    // GEN199.ZIP on 09 Jun.
    for (int i = 0; i < 100; ++i) {
      const std::string n = std::to_string(100 + i);
      text +=
          "= " + std::string(kDates[i % 4]) + " 10:00:00 MAX  DL-Z D:\\GEN\\GEN" + n + ".ZIP\r\n";
    }
    return text;
  }();
  return log;
}

void PutFixedDatabase(const Scratch& scratch) {
  const Files& files = Database();
  scratch.Write("FILENBR.DAT", files.data);
  scratch.Write("FILENBR.IDX", files.index);
}

}  // namespace kvx_fuzz
