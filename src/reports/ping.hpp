// The installation identity kept in ping.json, sent with every report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "core/env.hpp"

namespace zev::reports {

// ping.json: the installation id and when the servers were last reported.
struct Estado {
  std::string id;
  uint64_t ultimo = 0;
};

Estado parse_estado(json::Reader& r);
std::string write_estado(const Estado& e);

std::filesystem::path ping_json_path(const std::filesystem::path& root);

// 32 lower-case hexadecimal characters.
bool is_install_id(std::string_view id);

// A new id from 16 random bytes; none when the system has no randomness.
std::optional<std::string> random_hex_id();

// The id in ping.json, or a new one saved there at once (keeping the stored
// "ultimo"). Serialised in the process, so two reports that need an id at
// the same time get the same one.
std::optional<std::string> install_id(Env& state);

}  // namespace zev::reports
