// What every subsystem reaches of the running launcher: its configuration,
// the installation root, the two HTTP clients, the task runtime, the clock
// and the operating system's services. It holds no subsystem's own state.
#pragma once

#include <filesystem>
#include <memory>

#include "base/clock.hpp"
#include "core/config.hpp"
#include "core/runtime.hpp"

namespace zev {

namespace http {
class Client;
}
namespace platform {
class Opener;
class Files;
class WindowSystem;
class Sealer;
}  // namespace platform

// The platform services the subsystems call; start-up gives the real ones,
// tests their doubles.
struct Services {
  platform::Opener* opener = nullptr;
  platform::Files* files = nullptr;
  // The desktop's windows and monitors; none: no display.
  platform::WindowSystem* windows = nullptr;
  // Seals the account store for this user.
  platform::Sealer* sealer = nullptr;
};

struct Env {
  Config config;
  std::filesystem::path root;
  std::shared_ptr<http::Client> client;
  std::shared_ptr<http::Client> list_client;

  Runtime& runtime;
  Clock& clock;
  Services services;

  Env(Config cfg, std::filesystem::path root_, Runtime& rt, Clock& clk, Services svc)
      : config(std::move(cfg)), root(std::move(root_)), runtime(rt), clock(clk), services(svc) {}
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  platform::Files& files() const { return *services.files; }
  platform::Sealer& sealer() const { return *services.sealer; }
};

}  // namespace zev
