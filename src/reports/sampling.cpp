/*
 * Turns system readings into the figures the reports carry. sample_lag_data takes two process
 * snapshots and two processor readings around a sleep, and compute_usage works out percentages
 * from the differences, merges processes of the same name and picks a short list. compute_usage
 * reads no system state itself, so its result depends on its input alone. The JSON writers and the
 * log tail reader are independent of the sampling.
 */
#include "reports/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"

namespace zev::reports {

namespace {

// Changes A-Z only and leaves other bytes alone, so names outside ASCII match only when their
// bytes are equal.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// JSON has no notation for NaN or infinity, so such a value is treated as absent.
std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

struct Group {
  std::string name;
  double cpu = 0;
  std::optional<double> gpu;
  uint64_t mb = 0;
};

// Keeps the groups whose key reaches the threshold, highest first (equal
// keys keep their order), and takes `take` of them; a name already listed is
// skipped but still counts.
template <class Key>
void select(const std::vector<Group>& groups, Key key, double threshold, std::size_t take,
            std::vector<ProcessUsage>& out) {
  // Points into `groups`, which must not be resized while the selection runs.
  std::vector<const Group*> kept;
  for (const Group& g : groups)
    if (key(g) >= threshold) kept.push_back(&g);
  std::stable_sort(kept.begin(), kept.end(), [&](const Group* a, const Group* b) { return key(*a) > key(*b); });
  for (std::size_t i = 0; i < kept.size() && i < take; ++i) {
    const Group& g = *kept[i];
    std::string lower = ascii_lower(g.name);
    bool listed = std::any_of(out.begin(), out.end(), [&](const ProcessUsage& u) { return ascii_lower(u.n) == lower; });
    if (!listed) out.push_back(ProcessUsage{g.name, g.cpu, g.gpu, g.mb});
  }
}

}  // namespace

double round1(double v) { return std::round(v * 10.0) / 10.0; }

std::string sysinfo_to_json(const SystemInfo& s) {
  json::Writer w;
  w.begin_object()
      .field("cpu", s.cpu)
      .field("nucleos", s.nucleos)
      .key("gpus")
      .string_list(s.gpus)
      .field("ramMb", s.ramMb)
      .field("ramLivreMb", s.ramLivreMb)
      .field("windows", s.windows)
      .field("cpuUso", finite(s.cpuUso))
      .field("gpuUso", finite(s.gpuUso))
      .end_object();
  return w.take();
}

std::string process_usage_to_json(const std::vector<ProcessUsage>& list) {
  json::Writer w;
  w.begin_array();
  for (const ProcessUsage& u : list)
    w.begin_object().field("n", u.n).field("cpu", u.cpu).field("gpu", finite(u.gpu)).field("mb", u.mb).end_object();
  w.end_array();
  return w.take();
}

SystemInfo system_info(const platform::SystemReader& reader) {
  SystemInfo s;
  s.cpu = reader.cpu_name();
  if (auto n = reader.online_cpus()) s.nucleos = *n;
  for (std::string& g : reader.display_adapters()) {
    // Tested before the duplicate check, but only names actually added count towards the limit.
    if (s.gpus.size() >= kMaxGpus) break;
    if (std::find(s.gpus.begin(), s.gpus.end(), g) == s.gpus.end()) s.gpus.push_back(std::move(g));
  }
  if (auto m = reader.memory()) {
    s.ramMb = m->first >> 20;
    s.ramLivreMb = m->second >> 20;
  }
  s.windows = reader.system_name();
  return s;
}

// Both snapshot pointers must be set; they are dereferenced without a test.
UsageResult compute_usage(const UsageInput& in) {
  UsageResult r;
  const auto& before = *in.before;
  const auto& after = *in.after;

  // Graphics: engine busy time over the sample, where the driver reports it.
  bool graphics = false;
  std::map<uint32_t, double> process_gpu;
  std::map<std::string, double> engine_total;
  if (in.wall_ns > 0) {
    for (const auto& [pid, e] : after) {
      auto it = before.find(pid);
      // A process id can be reused, so a different name under the same id is taken as another
      // process and not compared.
      if (it == before.end() || it->second.name != e.name) continue;
      std::map<std::string, double> mine;
      for (const auto& [engine, ns] : e.engine_ns) {
        // Set even when the counter has not moved: an idle but reporting driver gives 0, while one
        // that reports nothing leaves the value empty.
        graphics = true;
        auto was = it->second.engine_ns.find(engine);
        uint64_t prev = was == it->second.engine_ns.end() ? 0 : was->second;
        // Also keeps the unsigned subtraction from wrapping when a counter went back.
        if (ns <= prev) continue;
        double pct = static_cast<double>(ns - prev) / static_cast<double>(in.wall_ns) * 100.0;
        mine[engine] += pct;
        engine_total[engine] += pct;
      }
      // A process counts by its busiest engine, not the sum. If A uses 30% of one engine and 10%
      // of another, and B 20% of the first, A shows 30 and the machine 50.
      double top = 0;
      for (const auto& [k, v] : mine) top = std::max(top, v);
      if (!mine.empty()) process_gpu[pid] = std::min(top, 100.0);
    }
  }
  if (graphics) {
    double top = 0;
    for (const auto& [k, v] : engine_total) top = std::max(top, v);
    r.gpuUso = round1(std::min(top, 100.0));
  }

  double denominator = 0;
  if (in.total_delta && in.idle_delta && *in.total_delta > 0) {
    // Scaled to thousandths so that rounding leaves one decimal: 900 idle of 1200 total gives 250,
    // then 25.0.
    double busy = (1.0 - static_cast<double>(*in.idle_delta) / static_cast<double>(*in.total_delta)) * 1000.0;
    r.cpuUso = std::clamp(std::round(busy), 0.0, 1000.0) / 10.0;
    denominator = static_cast<double>(*in.total_delta);
  } else {
    // Without machine totals, assumes the nominal sample: 15,000,000 units of 100 ns are 1.5 s,
    // times the processor count. This figure goes with kLagSampleTime, and cpuUso stays empty.
    denominator = 15'000'000.0 * static_cast<double>(in.nucleos.value_or(1));
  }

  std::vector<Group> groups;
  std::map<std::string, std::size_t> by_name;
  for (const auto& [pid, e] : after) {
    if (ascii_lower(e.name) == kGameProcess) r.game_seen = true;
    double cpu = 0;
    auto it = before.find(pid);
    // The denominator spans all processors, so 100 means the whole machine. A process absent from
    // the first snapshot keeps 0.
    if (it != before.end() && it->second.name == e.name && e.time > it->second.time)
      cpu = static_cast<double>(e.time - it->second.time) / denominator * 100.0;
    std::string key = ascii_lower(e.name);
    // Stores an index rather than a pointer, because adding groups can move them in memory. The
    // spelling met first becomes the displayed name.
    auto [pos, fresh] = by_name.try_emplace(key, groups.size());
    if (fresh) groups.push_back(Group{e.name, 0, std::nullopt, 0});
    Group& g = groups[pos->second];
    g.cpu += cpu;
    // Each process is cut to whole megabytes before adding, so two of 1.5 MB make 2, not 3.
    g.mb += e.rss_bytes >> 20;
    if (auto gp = process_gpu.find(pid); gp != process_gpu.end())
      g.gpu = std::min(g.gpu.value_or(0) + gp->second, 100.0);
  }
  // Rounding comes before the selection, so the thresholds see rounded values: 0.46 becomes 0.5
  // and passes.
  for (Group& g : groups) {
    g.cpu = round1(g.cpu);
    if (g.gpu) g.gpu = round1(*g.gpu);
  }

  auto& out = r.processes;
  // The order matters: the game goes first, so it is listed even when idle, and later passes skip
  // it. The four passes yield at most 1 + 5 + 5 + 4 = 15 entries.
  select(
      groups, [](const Group& g) { return ascii_lower(g.name) == kGameProcess ? 1.0 : 0.0; }, 1.0, 1, out);
  select(
      groups, [](const Group& g) { return g.cpu; }, 0.5, 5, out);
  select(
      groups, [](const Group& g) { return g.gpu.value_or(0); }, 0.5, 5, out);
  select(
      groups, [](const Group& g) { return static_cast<double>(g.mb); }, 1.0, 4, out);
  return r;
}

LagSample sample_lag_data(const platform::SystemReader& reader, Clock& clock) {
  LagSample out;
  out.system = system_info(reader);
  // Both rounds read in the same order, so the three intervals cover nearly the same stretch of
  // time.
  auto first = reader.processes();
  auto t0 = reader.cpu_times();
  auto w0 = clock.now();
  clock.sleep(kLagSampleTime);
  auto second = reader.processes();
  auto t1 = reader.cpu_times();
  auto w1 = clock.now();

  UsageInput in;
  in.before = &first;
  in.after = &second;
  // If the total did not advance, both deltas stay empty and compute_usage takes its fallback.
  if (t0 && t1 && t1->total > t0->total) {
    in.total_delta = t1->total - t0->total;
    in.idle_delta = t1->idle >= t0->idle ? t1->idle - t0->idle : 0;
  }
  in.nucleos = out.system.nucleos;
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(w1 - w0).count();
  in.wall_ns = wall > 0 ? static_cast<uint64_t>(wall) : 0;
  UsageResult r = compute_usage(in);
  out.system.cpuUso = r.cpuUso;
  out.system.gpuUso = r.gpuUso;
  out.processes = std::move(r.processes);
  out.game_seen = r.game_seen;
  return out;
}

std::optional<std::string> read_log_tail(const std::filesystem::path& p) {
  auto tail = platform::read_file_tail(p, kLogTailBytes);
  if (!tail) return std::nullopt;
  std::string_view bytes = tail->bytes;
  // A cut tail probably starts in the middle of a line, so everything up to the first newline is
  // dropped; with no newline it is all kept.
  if (tail->cut) {
    auto nl = bytes.find('\n');
    if (nl != std::string_view::npos) bytes.remove_prefix(nl + 1);
  }
  std::string kept = text::printable_text(bytes);
  std::string_view t = text::trim(kept);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace zev::reports
