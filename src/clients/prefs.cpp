/*
 * Reads and writes the launcher's preferences as JSON. Loading does not check the values: a record
 * that parses is returned as it stands, and the checks sit in normalize_prefs, which save_prefs
 * runs just before writing. A loaded record can therefore hold an unknown name until the next
 * save. The compact and the pretty text come from the same writer, so both carry the same keys.
 */
#include "clients/prefs.hpp"

#include <algorithm>

#include "core/helpers.hpp"

namespace zev::clients {

namespace {

bool one_of(const std::string& s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Compares plain ASCII ranges, so the result does not depend on the locale: "fps-60" passes,
// "Fps_60" fails on the capital and the underscore.
bool valid_tweak(const std::string& id) {
  if (id.empty() || id.size() > kMaxTweakLength) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Key names and their order match the table in parse_prefs; a key renamed on one side only would
// not come back after a save.
void write_prefs(json::Writer& w, const Prefs& p) {
  w.begin_object()
      .field("locale", p.locale)
      .field("afterLaunch", p.afterLaunch)
      .field("videoInit", p.videoInit)
      .key("tweaks")
      .string_list(p.tweaks)
      .field("crashAuto", p.crashAuto)
      .field("fpsFundo", p.fpsFundo)
      .field("atalho", p.atalho)
      .field("layout", p.layout)
      .field("monitor", p.monitor)
      .field("organizarAuto", p.organizarAuto)
      .field("fpsAutoMigrado", p.fpsAutoMigrado)
      .end_object();
}

}  // namespace

Prefs default_prefs() { return Prefs{}; }

Prefs parse_prefs(json::Reader& r) {
  Prefs p;
  using json::Presence;
  using json::Reader;
  // A missing key leaves its member at the struct's initial value, so a file without crashAuto
  // still yields true.
  constexpr auto opt = Presence::Optional;
  json::read_record(r, "Prefs",
                    {{"locale", opt,
                      [&](Reader& x) {
                        if (x.peek() == json::Kind::Null) {
                          x.read_null();
                          p.locale.reset();
                        } else {
                          p.locale = x.read_string();
                        }
                      }},
                     {"afterLaunch", opt, [&](Reader& x) { p.afterLaunch = x.read_string(); }},
                     {"videoInit", opt, [&](Reader& x) { p.videoInit = x.read_bool(); }},
                     {"tweaks", opt, [&](Reader& x) { p.tweaks = x.read_string_list(); }},
                     {"crashAuto", opt, [&](Reader& x) { p.crashAuto = x.read_bool(); }},
                     {"fpsFundo", opt, [&](Reader& x) { p.fpsFundo = x.read_bool(); }},
                     {"atalho", opt, [&](Reader& x) { p.atalho = x.read_bool(); }},
                     {"layout", opt, [&](Reader& x) { p.layout = x.read_string(); }},
                     {"monitor", opt, [&](Reader& x) { p.monitor = x.read_u32(); }},
                     {"organizarAuto", opt, [&](Reader& x) { p.organizarAuto = x.read_bool(); }},
                     {"fpsAutoMigrado", opt, [&](Reader& x) { p.fpsAutoMigrado = x.read_bool(); }}});
  return p;
}

std::string prefs_to_json(const Prefs& p) {
  json::Writer w;
  write_prefs(w, p);
  return w.take();
}

std::string prefs_file_text(const Prefs& p) {
  json::Writer w(true);
  write_prefs(w, p);
  return w.take();
}

Prefs normalize_prefs(Prefs p) {
  if (!one_of(p.afterLaunch, {"keep", "close", "minimize"})) p.afterLaunch = "minimize";
  // An unknown locale becomes none rather than a fixed language, which leaves the choice to the
  // page.
  if (p.locale && !one_of(*p.locale, {"en", "es", "pt-BR", "pt-PT"})) p.locale.reset();
  if (!one_of(p.layout, {"principal", "cascata", "grade"})) p.layout = "grade";
  p.monitor = std::min(p.monitor, kMaxMonitor);
  std::erase_if(p.tweaks, [](const std::string& id) { return !valid_tweak(id); });
  // std::unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes
  // a, b.
  std::sort(p.tweaks.begin(), p.tweaks.end());
  p.tweaks.erase(std::unique(p.tweaks.begin(), p.tweaks.end()), p.tweaks.end());
  // Cutting after the duplicates are gone keeps them from using up places; the ids lost are the
  // last in sort order.
  if (p.tweaks.size() > kMaxTweaks) p.tweaks.resize(kMaxTweaks);
  return p;
}

std::filesystem::path prefs_path(const std::filesystem::path& root) { return launcher_dir(root) / "prefs.json"; }

Prefs load_prefs(const std::filesystem::path& root, platform::Files& files) {
  auto text = files.read(prefs_path(root));
  if (!text) return default_prefs();
  auto p = json::parse<Prefs>(*text, parse_prefs);
  return p ? *p : default_prefs();
}

Status save_prefs(const std::filesystem::path& root, platform::Files& files, const Prefs& p) {
  if (auto s = files.create_private_dir(launcher_dir(root)); !s) return s;
  // A prefs.json the player made read-only stays as it is.
  if (auto s = platform::refuse_unwritable(prefs_path(root)); !s) return s;
  // Normalises a copy, so the caller's record may differ from what the file now holds.
  return files.write_atomic(prefs_path(root), prefs_file_text(normalize_prefs(p)));
}

}  // namespace zev::clients
