// The KEYFILE.ERR report, exposed for the tests that check its text.
#ifndef KEYFILE_STATUS_INTERNAL_H_
#define KEYFILE_STATUS_INTERNAL_H_

#include <cstdint>

#include "keyfile/status.h"

namespace keyfile {

// Writes KEYFILE.ERR in the current directory for engine's error; false when
// it cannot be created.
bool OUTPUTERROR(const Engine& engine, const FILENAME& FILENM, std::int32_t R,
                 const ERRORSTRING& ERRORSTR);

}  // namespace keyfile

#endif  // KEYFILE_STATUS_INTERNAL_H_
