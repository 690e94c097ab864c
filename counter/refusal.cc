/*
 * Shows the reason first, then ends the program.
 */
#include "counter/refusal.h"

#include "platform/program_exit.h"
#include "platform/screen.h"

namespace korvanex {

void RefuseRun(const Refusal& why) {
  platform::WriteLine(why);
  platform::Exit(1);
}

}  // namespace korvanex
