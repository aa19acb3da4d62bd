#include "patcher/status.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "patcher/manifest.hpp"

namespace zev::patcher {

namespace {

void write_text_map(json::Writer& w, const std::map<std::string, std::string>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.field(k, v);
  w.end_object();
}

}  // namespace

CheckResult restarting_result() {
  CheckResult r;
  r.state = state::restarting;
  return r;
}

std::vector<TweakInfo> list_tweaks(const Manifest& m) {
  std::vector<const Tweak*> order;
  for (const auto& t : m.tweaks) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(), [](const Tweak* a, const Tweak* b) { return a->ordem < b->ordem; });
  std::vector<TweakInfo> out;
  for (const Tweak* t : order) {
    TweakInfo info{t->id, t->nome, t->desc, 0};
    for (const auto& f : t->files) info.bytes = saturating_add(info.bytes, f.z);
    out.push_back(std::move(info));
  }
  return out;
}

void write_http_field(json::Writer& w, std::optional<uint16_t> http) { w.field("http", http); }

void write_error_field(json::Writer& w, const std::optional<AppError>& e) {
  w.key("error");
  if (e)
    w.raw(app_error_record_json(*e));
  else
    w.null();
}

void write_tweaks_field(json::Writer& w, const std::vector<TweakInfo>& tweaks) {
  w.key("tweaks").begin_array();
  for (const auto& t : tweaks) {
    w.begin_object().field("id", t.id).key("nome");
    write_text_map(w, t.nome);
    w.key("desc");
    write_text_map(w, t.desc);
    w.field("bytes", t.bytes).end_object();
  }
  w.end_array();
}

std::string check_result_to_json(const CheckResult& r) {
  json::Writer w;
  w.begin_object().field("state", r.state);
  w.field("localVersion", r.localVersion)
      .field("remoteVersion", r.remoteVersion)
      .field("files", r.files)
      .field("downloadBytes", r.downloadBytes)
      .field("writeBytes", r.writeBytes)
      .field("clientBytes", r.clientBytes)
      .field("installed", r.installed)
      .field("freeBytes", r.freeBytes);
  w.field("folderNotEmpty", r.folderNotEmpty).field("root", r.root);
  write_error_field(w, r.error);
  write_tweaks_field(w, r.tweaks);
  w.end_object();
  return w.take();
}

}  // namespace zev::patcher
