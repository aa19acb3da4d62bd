#include "app/command_table.hpp"

namespace zev {

// `feed`, `probe`, `relatar_lag` and `enviar_crash` are not served yet.
std::span<const CommandEntry> reports_commands() { return {}; }

}  // namespace zev
