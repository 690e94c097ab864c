// The .ARC name a .ZIP file may still be counted under, from before the
// board converted its archives.
#ifndef COMMON_ARC_KEY_H_
#define COMMON_ARC_KEY_H_

#include "common/count_record.h"

namespace common {

// The text of the key name before its first ".ZIP" with ".ARC", filled with
// blanks to 12; empty when name holds no ".ZIP".
FILENAMEKEY ArcKey(const FILENAMEKEY& name);

}  // namespace common

#endif  // COMMON_ARC_KEY_H_
