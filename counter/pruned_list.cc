/*
 * Picks the listing form from the file's name, then creates the file and writes the formatted
 * lines; the file is created even when nothing was pruned.
 */
#include "counter/pruned_list.h"

#include "common/listing_format.h"
#include "platform/program_exit.h"
#include "platform/text_writer.h"

namespace korvanex {

void WritePrunedList(const std::string& file, const std::vector<common::FILEDBREC>& pruned) {
  const common::ListingForm form = common::FormOfFileName(file);
  platform::TextWriter writer;
  if (const int rc = writer.Create(file); rc != 0) {
    platform::RunTimeFailure(rc, file);
  }
  for (const std::string& line : common::ListingLines(form, pruned)) {
    writer.WriteLine(line);
  }
  writer.Close();
}

}  // namespace korvanex
