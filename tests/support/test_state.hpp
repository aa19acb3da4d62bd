// An AppState for in-process tests: a configuration of the test's choosing,
// a temporary root, a fake clock, a recording app and a recording opener.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "platform/opener.hpp"
#include "platform/seal.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_windows.hpp"
#include "support/faulty_files.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace zev::test {

class RecordingOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open(std::string_view target) override;
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
};

Config test_config();

struct TestState {
  TestState();
  explicit TestState(Config cfg);

  TempDir dir;
  Runtime runtime{2, 4};
  FakeClock clock;
  RecordingOpener opener;
  // Real files unless a test injects a fault.
  FaultyFiles files;
  // A desktop with no monitor and no window unless a test adds them.
  FakeWindowSystem windows;
  // The user's configuration folder of this test, where the account
  // store's key file goes; never the real user's.
  TempDir config_home;
  platform::UserSealer sealer{platform::SealOptions{config_home.path() / "zev-launcher", false}};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::unique_ptr<AppState> state;

 private:
  void build(Config cfg);
  Config config_;

 public:
  // Drops the state and builds a new one over the same root and services,
  // as the next start of the launcher does.
  void restart();

  // Dispatches and waits for the answer; nullopt when the name is not handled.
  std::optional<zev::Reply> call(const std::string& name, const std::string& args_json);
};

}  // namespace zev::test
