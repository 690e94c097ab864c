#include "keyfile/engine.h"

#include <new>

#include "keyfile/data_file_internal.h"
#include "keyfile/index_file_internal.h"

namespace keyfile {

namespace {

// Logical sizes of the three blocks an engine claims; their sum is the
// memory the default engine claims before a program runs.
constexpr std::size_t kPageStackBytes = 62790;
constexpr std::size_t kPageMapBytes = 78;

// The default engine is made, and its memory claimed, before any program
// code runs.
[[maybe_unused]] const Engine& kStartUp = DefaultEngine();

}  // namespace

Engine::Engine() {
  static_assert(kPageStackBytes + kPageMapBytes + kRecordBufferSize == 64478);
  KFPAGESTK.reset(new (std::nothrow) KFSTACKREC[PAGESTACKSIZE + 1]);
  KFPGMAP.reset(new (std::nothrow) std::uint16_t[PAGESTACKSIZE]);
  KFRECBUF.reset(new (std::nothrow) std::uint8_t[kRecordBufferSize]);
  if (!KFPAGESTK || !KFPGMAP || !KFRECBUF) {
    KFSTATUS = MEMOVERFLOW;
    KFCRASH(*this, FILENAME(), 0);
  }
  ResetEngine(*this);
}

Engine::~Engine() = default;

void ResetEngine(Engine& engine) {
  engine.OK = true;
  engine.KFSTATUS = 0;
  engine.USERPROC = {};
  engine.ERRORPROC = {};
  engine.KFERRORLEVEL = 0;
  engine.KFERRORPROC = nullptr;
  engine.INHANDLER = false;
  for (int i = 0; i <= PAGESTACKSIZE; ++i) {
    engine.KFPAGESTK[i] = KFSTACKREC{};
  }
  for (int i = 0; i < PAGESTACKSIZE; ++i) {
    engine.KFPGMAP[i] = static_cast<std::uint16_t>(i + 1);
  }
}

Engine& DefaultEngine() {
  // Never destroyed: datasets in static variables use it to the end.
  static Engine* const engine = new Engine;
  return *engine;
}

void INITKEYFILE() {
  ResetEngine(DefaultEngine());
}

}  // namespace keyfile
