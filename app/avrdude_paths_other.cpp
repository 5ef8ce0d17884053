// SPDX-License-Identifier: GPL-3.0-or-later
// Outside Windows avrdude gets its arguments as the bytes that the program passes, UTF-8 here, and
// opens any path that fits PATH_MAX with its terminating NUL.
#include "avrdude_paths.h"

#include <climits>

AvrdudePathLimits AvrdudePathLimits::machine() {
    return {UTF8_CODE_PAGE, PATH_MAX - 1, 0, nullptr};
}
