/*
 * Holds the program's version text as one compile-time constant.
 */
#pragma once

namespace zor15 {
inline constexpr const char* VERSION = "1.5.0";
}
