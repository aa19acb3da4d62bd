// Whether GL on this desktop is drawn by a graphics device or by the
// processor (Mesa's software rasteriser, as in many virtual machines and
// remote or virtual X servers).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zev::platform {

// Software when Mesa is told to draw in software (`always_software`, the
// value of LIBGL_ALWAYS_SOFTWARE, is a true word: "1", "true", "yes", "y"),
// or when no render node of a graphics device under `dri` ("renderD*") can
// be opened for reading and writing.
bool software_rendering(const std::optional<std::string>& always_software, const std::filesystem::path& dri);
// The same for this process: its environment and /dev/dri.
bool software_rendering();

}  // namespace zev::platform
