/*
 * Turns a patch tree into what a download test needs: replies on a TestSite for files on disk, and
 * an UpdatePlan that counts everything as missing. The plan comes from the tree's JSON parsed
 * again, with no signature or disk involved.
 */
#include "support/patch_site.hpp"

#include "support/temp_dir.hpp"

namespace zev::test {

namespace fs = std::filesystem;

void serve_dir(TestSite& site, const fs::path& dir, const std::string& prefix,
               const std::function<void(const std::string& path, Reply&)>& adjust) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // The prefix is joined as it stands, so it needs its own closing slash: "/patch/" and
    // "objects/x" give "/patch/objects/x".
    std::string path = prefix + fs::relative(e.path(), dir).generic_string();
    Reply r = Reply::ok(read_file(e.path()));
    if (adjust) adjust(path, r);
    site.on(path, r);
  }
}

patcher::Manifest tree_manifest(const PatchTree& tree) {
  auto m = patcher::parse_manifest(tree.manifest_json());
  if (!m) throw std::runtime_error(m.error());
  if (auto ok = patcher::apply_content_rules(*m); !ok) throw std::runtime_error(ok.error().detail);
  return *m;
}

std::shared_ptr<patcher::UpdatePlan> install_plan(const PatchTree& tree) {
  auto plan = std::make_shared<patcher::UpdatePlan>();
  plan->manifest = tree_manifest(tree);
  // Files are planned by their index in manifest.files, seeds as copies of their entries.
  for (std::size_t i = 0; i < plan->manifest.files.size(); ++i) plan->to_download.push_back(i);
  plan->missing_seed = plan->manifest.seed;
  for (const auto& e : plan->manifest.files) plan->write_bytes += e.s;
  for (const auto& e : plan->missing_seed) plan->write_bytes += e.s;
  return plan;
}

std::string sample_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Xorshift never leaves a state of 0; the + 1 gives seed 0 a state of 1.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The low bit chooses between a noise byte and a letter from a to g.
    c = (x & 1) ? static_cast<char>(x >> 8) : 'a' + static_cast<char>(x % 7);
  }
  return s;
}

}  // namespace zev::test
