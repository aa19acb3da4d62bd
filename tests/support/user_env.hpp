// A user of a test's own for programs the test starts: home, configuration,
// data and runtime folders under one folder, and a session bus address that
// leads nowhere, so that the account store's key never lands in the real
// user's folders or keyring.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zev::test {

// Creates the folders under `base` and answers the environment entries
// (for run_program and run_driver) that point at them.
std::vector<std::string> private_user_env(const std::filesystem::path& base);

// The folder where the account store's key file goes for that user.
std::filesystem::path private_user_key_dir(const std::filesystem::path& base);

}  // namespace zev::test
