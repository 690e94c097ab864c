/*
 * Serves the read-only options from one pass over the count database. RunReadOnly loads every
 * entry into memory, then sends the full list or its top entries to a bulletin file, the screen or
 * both.
 */
#include "analyser/listing.h"

#include <algorithm>

#include "analyser/bulletin.h"
#include "keyfile/dataset.h"
#include "platform/screen.h"

namespace meldrake {

std::vector<common::FILEDBREC> ReadAllEntries(RunData& run) {
  std::vector<common::FILEDBREC> entries;
  common::FileDbRecBytes bytes{};
  keyfile::AnyKey key;
  keyfile::KFRESET(run.COUNTS);
  // OK is tested after each read and before decoding, so the buffer of a read that found nothing
  // is never added.
  for (keyfile::KFNext(run.COUNTS, bytes.data(), key); run.COUNTS.engine->OK;
       keyfile::KFNext(run.COUNTS, bytes.data(), key)) {
    entries.push_back(common::DecodeFileDbRec(bytes.data()));
  }
  return entries;
}

std::vector<common::FILEDBREC> TopEntries(std::vector<common::FILEDBREC> entries, int n) {
  // Stable on entries in key order, so equal counts stay in name order.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const common::FILEDBREC& a, const common::FILEDBREC& b) { return a.DLCOUNT > b.DLCOUNT; });
  // Only ever shortens the list: asking for 10 of 3 entries returns the 3.
  if (entries.size() > static_cast<std::size_t>(n)) {
    entries.resize(static_cast<std::size_t>(n));
  }
  return entries;
}

void ShowListing(const std::vector<common::FILEDBREC>& entries, common::ListingForm form) {
  for (const std::string& line : common::ListingLines(form, entries)) {
    platform::WriteLine(line);
  }
}

std::optional<Stop> RunReadOnly(const ExtraOptions& extra, RunData& run) {
  const std::vector<common::FILEDBREC> all = ReadAllEntries(run);
  // With a bulletin, top sets the bulletin's length alone; list then still shows every entry, and
  // only once the file was written without an error code.
  if (!extra.bulletin.empty()) {
    if (const int rc = WriteBulletin(
            extra.bulletin, BulletinLines(TopEntries(all, extra.top.value_or(kBulletinDefaultTop)),
                                          run.CURRENTDATE, extra.ansi));
        rc != 0) {
      return Stop{rc};
    }
    if (extra.list) {
      ShowListing(all, extra.form);
    }
    return std::nullopt;
  }
  ShowListing(extra.top ? TopEntries(all, *extra.top) : all, extra.form);
  return std::nullopt;
}

}  // namespace meldrake
