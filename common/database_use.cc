/*
 * Guards a run's use of the count database with a lock file and with the recovery of an
 * interrupted run. LockDatabase polls until the lock is free or the wait runs out; RecoverDatabase
 * has the key file engine undo leftover changes and words the outcome through RecoveryRefusal.
 * Neither calls the other, so their order is up to the caller. The lock and positions names both
 * derive from the journal's name.
 */
#include "common/database_use.h"

#include <thread>

#include "common/count_record.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"

namespace common {

static_assert(kFileDbRecSize == keyfile::MaxDataRecSize &&
                  FILENAMEKEY::kCapacity == keyfile::MaxKeyLen,
              "the engine is dimensioned for the count record and its key");

namespace {

constexpr std::chrono::milliseconds kPoll{50};
constexpr std::size_t kMaxHolderText = 80;

// Who holds the lock, as the holder noted it in the lock file; the note is
// another program's bytes, so only its printable first line is shown.
std::string Holder(const std::string& lock_name) {
  std::unique_ptr<platform::File> f;
  std::string text;
  if (platform::GetEnv()->Open(lock_name, platform::OpenMode::kRead, &f) == 0) {
    char buf[kMaxHolderText];
    std::size_t got = 0;
    if (f->ReadAt(0, buf, sizeof buf, &got) == 0) {
      // Stops at the first line end or after 80 bytes, whichever comes first; a byte outside
      // printable ASCII shows as a question mark.
      for (std::size_t i = 0; i < got && buf[i] != '\n' && buf[i] != '\r'; ++i) {
        const auto c = static_cast<unsigned char>(buf[i]);
        text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
      }
    }
    f->Close();
  }
  // A lock file that cannot be opened or read, or whose first line is empty, still gives the
  // message a holder to name.
  return text.empty() ? "another run" : text;
}

std::string Seconds(std::chrono::milliseconds ms) {
  // Rounds up, so a short wait is not shown as zero: 1500 ms gives (1500 + 999) / 1000 = 2
  // seconds, and 1 ms gives 1 second.
  const auto s = (ms.count() + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

}  // namespace

namespace {

// The file beside the data file named as its journal is, with extension
// in place of ".JNL".
std::string BesideData(const std::string& data_name, const char* extension) {
  const std::string journal = keyfile::JournalName(data_name);
  // Cuts exactly four characters, so it relies on JournalName ending in ".JNL": FILENBR.JNL
  // becomes FILENBR.LCK.
  return journal.substr(0, journal.size() - 4) + extension;
}

}  // namespace

std::string LockName(const std::string& data_name) {
  return BesideData(data_name, ".LCK");
}

std::string PositionsName(const std::string& data_name) {
  return BesideData(data_name, ".POS");
}

int LockDatabase(const std::string& data_name, bool exclusive, const std::string& program,
                 std::chrono::milliseconds wait, std::unique_ptr<platform::FileLock>* lock) {
  platform::Env* env = platform::GetEnv();
  const std::string name = LockName(data_name);
  int rc = env->Lock(name, exclusive, program, lock);
  // Success and real errors both return here without a word on the screen; only a taken lock is
  // worth waiting for.
  if (rc != platform::kLockTaken) {
    return rc;
  }
  platform::WriteLine("The count database " + data_name + " is in use by " + Holder(name) +
                      "; waiting up to " + Seconds(wait) + " for it");
  // The steady clock keeps the wait's length right even if the system time is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + wait;
  // A wait of zero skips the loop, leaving the first attempt as the only one. An error other than
  // kLockTaken also ends it, and is returned as it is.
  while (rc == platform::kLockTaken && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPoll);
    rc = env->Lock(name, exclusive, program, lock);
  }
  if (rc == platform::kLockTaken) {
    // The holder is read again, since another run may have taken the lock during the wait.
    platform::WriteLine("The count database " + data_name + " is still in use by " + Holder(name) +
                        ": nothing was changed; run again when it is done");
  }
  return rc;
}

std::string ErrorReason(int code) {
  std::string s = "error " + std::to_string(code);
  const std::string_view message = platform::RunTimeMessage(code);
  // A code without a known message is shown by its number alone.
  if (!message.empty()) {
    s += ": " + std::string(message);
  }
  return s;
}

std::string RecoveryRefusal(const keyfile::RecoverResult& r, const std::string& data_name,
                            const std::string& index_name) {
  const std::string journal = keyfile::JournalName(data_name);
  // There is no default label, so a compiler can warn when a new kind is added; a value outside
  // the enum falls through to the empty line below.
  switch (r.kind) {
    case keyfile::RecoverResult::kNone:
    case keyfile::RecoverResult::kRolledBack:
    case keyfile::RecoverResult::kDiscarded:
      return {};
    case keyfile::RecoverResult::kRejected:
      return "The journal " + journal +
             " does not belong to this count database; move it away and run again.";
    case keyfile::RecoverResult::kFailed:
      return "The last run was interrupted and its changes cannot be undone from " + journal +
             " (" + ErrorReason(r.error) + ").";
    case keyfile::RecoverResult::kMismatch:
      return "The journal " + journal + " was written for other contents of " + data_name +
             " and " + index_name +
             " (restored or replaced since): nothing was changed; move the journal away to keep "
             "these files.";
    case keyfile::RecoverResult::kBlocked:
      return "The journal name " + journal + " is taken by a folder or cannot be looked at (" +
             ErrorReason(r.error) + "): nothing was changed; move it away and run again.";
    // The changes are already undone here, yet the run is refused because the journal is still in
    // place.
    case keyfile::RecoverResult::kJournalKept:
      return "The last run was interrupted: its changes to the count database were undone, but "
             "its journal " +
             journal + " cannot be removed (" + ErrorReason(r.error) +
             "); remove it before the next run.";
  }
  return {};
}

std::string RecoverDatabase(const std::string& data_name, const std::string& index_name) {
  // The old data file and the positions file are passed along because they belong to the same
  // recovery as the data and index files.
  const keyfile::RecoverResult r =
      keyfile::RecoverDataset(keyfile::FILENAME(data_name), keyfile::FILENAME(index_name),
                              {kOldDataFile}, {PositionsName(data_name)});
  // Reported here because RecoveryRefusal returns the same empty line for a rollback as for no
  // journal at all.
  if (r.kind == keyfile::RecoverResult::kRolledBack) {
    platform::WriteLine(
        "The last run was interrupted: its changes to the count database were undone");
    return {};
  }
  return RecoveryRefusal(r, data_name, index_name);
}

}  // namespace common
