#include "counter/refusal.h"

#include "platform/program_exit.h"
#include "platform/screen.h"

namespace korvanex {

void RefuseRun(const std::string& why) {
  platform::WriteLine(why);
  platform::Exit(1);
}

}  // namespace korvanex
