#pragma once

#include <cstdint>

namespace korvo {

/// Identifies a command and the connection it drives; messages print it as "CUID#%ld - ".
using cuid_t = int64_t;

} // namespace korvo
