// The engine's working state: its status, its call trace, its page stack and
// its record buffer. Every data and index file works in the engine it was
// bound to; files of separate engines share nothing, so that datasets in
// separate engines can be open and used at once.
#ifndef KEYFILE_ENGINE_H_
#define KEYFILE_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "keyfile/status.h"

namespace keyfile {

// A page-stack slot (index_file_internal.h).
struct KFSTACKREC;

struct Engine {
  // Claims the page stack, its recency map and the record buffer; a failed
  // claim ends the run on the fatal path (MEMOVERFLOW).
  Engine();
  ~Engine();
  // The files bound to an engine keep its address.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  Engine(Engine&&) = delete;
  Engine& operator=(Engine&&) = delete;

  // The status of the last operation.
  bool OK = true;
  std::uint16_t KFSTATUS = 0;
  // Record number of the last dataset operation.
  std::int32_t KFRECNUM = 0;

  // The program's hook at the end of the fatal path, and whether it runs.
  void (*KFERRORPROC)() = nullptr;
  bool INHANDLER = false;

  // The call trace a fatal report names. The names are the routines' own
  // literals, kept as views: a traced call then costs no copy.
  std::uint8_t KFERRORLEVEL = 0;
  std::string_view USERPROC;
  std::string_view ERRORPROC;

  // Slots 1..PAGESTACKSIZE (index 0 unused) and the recency map, least
  // recently used first.
  std::unique_ptr<KFSTACKREC[]> KFPAGESTK;
  std::unique_ptr<std::uint16_t[]> KFPGMAP;
  // The record buffer shared by this engine's files: large enough for a
  // whole page-stack slot, so for any record of any data or index file. Its
  // contents are never relied on between operations.
  std::unique_ptr<std::uint8_t[]> KFRECBUF;
};

// Makes the status and the call trace fresh and empties the page stack,
// dropping the pages still in it unwritten.
void ResetEngine(Engine& engine);

// The engine of the files and datasets made without one: the one piece of
// engine state left process-wide. The programs keep their one dataset in a
// variable that lives for the whole run and is made before any code of
// theirs runs, so its engine must exist by then too; it is made before the
// program starts and never destroyed, so that such variables may use it to
// the end.
Engine& DefaultEngine();

// Resets the default engine: its status, its call trace and its page stack.
// Runs before a program's own code; may be called again to start a fresh
// in-process run.
void INITKEYFILE();

}  // namespace keyfile

#endif  // KEYFILE_ENGINE_H_
