// Random bytes from the kernel.
#pragma once

#include <span>

namespace zev::platform {

// Fills `out` from the system's random source; false when it cannot.
bool random_bytes(std::span<unsigned char> out);

}  // namespace zev::platform
