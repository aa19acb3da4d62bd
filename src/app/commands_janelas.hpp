// The window commands: `jogos_organizar` and `monitores`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "clients/janelas.hpp"

namespace zev {

// The process ids of the running game clients in the order their windows
// are laid out: the saved accounts' entries in store order, then the one-off
// login entry ("avulsa").
std::vector<uint32_t> running_client_pids(AppState& s);

}  // namespace zev

namespace zev::commands {

// A list of {largura, altura, principal}, primary first.
std::string write_monitores(const std::vector<clients::MonitorInfo>& list);
std::vector<clients::MonitorInfo> monitores(AppState& s);

// Lays out the windows of the running clients; answers how many were found.
uint64_t jogos_organizar(AppState& s, std::string_view layout, uint64_t monitor);
// The same over the given processes.
uint64_t organize_windows(AppState& s, std::span<const uint32_t> pids, std::string_view layout, uint64_t monitor);

}  // namespace zev::commands
