// The counter's one long option, --recount, taken out of the option words
// before the classic reader, which knows only "-X" words, sees them.
#ifndef COUNTER_RECOUNT_OPTION_H_
#define COUNTER_RECOUNT_OPTION_H_

#include <string>
#include <vector>

namespace korvanex {

// Removes every "--recount" among the option words (args[1] onward; args[0]
// is the log file) and says whether there was one.
bool TakeRecount(std::vector<std::string>* args);

}  // namespace korvanex

#endif  // COUNTER_RECOUNT_OPTION_H_
