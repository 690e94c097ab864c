#include "counter/pruned_list.h"

#include <vector>

#include "common/listing_format.h"
#include "platform/program_exit.h"
#include "platform/text_writer.h"

namespace korvanex {

namespace {

std::vector<common::FILEDBREC>& Pruned() {
  static std::vector<common::FILEDBREC> pruned;
  return pruned;
}

}  // namespace

void BeginPrunedList() {
  Pruned().clear();
}

void NotePruned(const common::FILEDBREC& rec) {
  Pruned().push_back(rec);
}

void WritePrunedList(const std::string& file) {
  const common::ListingForm form = common::FormOfFileName(file);
  platform::TextWriter writer;
  if (const int rc = writer.Create(file); rc != 0) {
    platform::RunTimeFailure(rc, file);
  }
  for (const std::string& line : common::ListingLines(form, Pruned())) {
    writer.WriteLine(line);
  }
  writer.Close();
}

}  // namespace korvanex
