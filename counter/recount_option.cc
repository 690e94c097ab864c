/*
 * Filters the recount word out of the argument list in place, keeping the other words in order.
 */
#include "counter/recount_option.h"

#include <algorithm>

namespace korvanex {

bool TakeRecount(std::vector<std::string>* args) {
  if (args->size() < 2) {
    return false;
  }
  const auto first = args->begin() + 1;
  const auto kept = std::remove(first, args->end(), std::string("--recount"));
  // std::remove returns the old end when nothing matched.
  const bool found = kept != args->end();
  args->erase(kept, args->end());
  return found;
}

}  // namespace korvanex
