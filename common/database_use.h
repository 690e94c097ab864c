// What both programs do around their use of the count database: take its
// lock, one run at a time, and say why a journal found at start-up is left
// alone.
#ifndef COMMON_DATABASE_USE_H_
#define COMMON_DATABASE_USE_H_

#include <chrono>
#include <memory>
#include <string>

#include "keyfile/dataset.h"
#include "platform/env.h"

namespace common {

// The lock file of the database whose data file is data_name, beside it: its
// extension replaced by ".LCK" (".LCK" appended when it has none). It may
// stay in place; the lock itself is the operating system's.
std::string LockName(const std::string& data_name);

// The counter's file of how far it counted each log, beside the data file
// and named as the lock is, with ".POS". It changes in the database's
// transactions, so recovery of the database must name it.
std::string PositionsName(const std::string& data_name);

// How long a run waits for a database that another run holds.
inline constexpr std::chrono::milliseconds kDefaultLockWait{60'000};

// Takes the lock of the database whose data file is data_name for program
// (its name as the other run shows it). While another run holds it, waits up
// to wait after one line saying so; when it stays taken, one line names the
// holder and it returns platform::kLockTaken: the run is then to end with
// exit code 1. Returns 0 with *lock set, or the code of a lock file that
// cannot be created or opened.
int LockDatabase(const std::string& data_name, bool exclusive, const std::string& program,
                 std::chrono::milliseconds wait, std::unique_ptr<platform::FileLock>* lock);

// "error N: message" for a system or run-time code.
std::string ErrorReason(int code);

// The one line for a recovery that could not be done or completed and left
// the database and its journal as they are; empty for a recovery that was
// done or not needed.
std::string RecoveryRefusal(const keyfile::RecoverResult& r, const std::string& data_name,
                            const std::string& index_name);

// Undoes an interrupted counter run of the database (data_name, index_name),
// a conversion's rename and the positions file included, and says so on the
// screen. Returns RecoveryRefusal's line: empty when the run may go on.
std::string RecoverDatabase(const std::string& data_name, const std::string& index_name);

}  // namespace common

#endif  // COMMON_DATABASE_USE_H_
