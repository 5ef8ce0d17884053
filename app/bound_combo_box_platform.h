// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// How assistive technology reads a drop-down on each platform, as Qt's own accessible combo box has it.
namespace bound_combo_box_platform {

#if defined(Q_OS_UNIX)
// AT-SPI (and macOS) name a drop-down by its text; its label comes as a relation.
inline constexpr bool ACCESSIBLE_COMBO_NAME_IS_ITS_TEXT = true;
#else
// Windows names it by its label, and tells its text as its value.
inline constexpr bool ACCESSIBLE_COMBO_NAME_IS_ITS_TEXT = false;
#endif

} // namespace bound_combo_box_platform
