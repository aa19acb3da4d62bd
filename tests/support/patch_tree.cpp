/*
 * Turns the public fields into a signed manifest and zstd objects stored under their hashes.
 * manifest_json lists the fields, manifest_zev signs that text, and write stores it beside the
 * objects and blocks. Blocks and compressed sizes are built afresh at each step, so manifest and
 * objects agree only while the fields stay unchanged and compress() repeats its output exactly.
 * Damage meant to carry a valid signature goes in before signing, the rest after it.
 */
#include "support/patch_tree.hpp"

#include <zstd.h>

#include <cctype>
#include <stdexcept>

#include "base/json.hpp"
#include "core/crypto.hpp"
#include "support/temp_dir.hpp"

namespace zev::test {

PatchTree& PatchTree::add(std::string p, std::string bytes, std::optional<std::size_t> block) {
  files.push_back(TreeFile{std::move(p), std::move(bytes), std::nullopt, block});
  return *this;
}

std::string PatchTree::compress(std::string_view bytes) {
  // The bound is the largest size zstd can need, even for input that does not shrink; the string
  // is then cut to the real size.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// The pointers go into the tree's own fields and hold only while those stay unchanged. The order
// matters, as build_blocks lays out objects in it.
std::vector<const TreeFile*> PatchTree::all_files() const {
  std::vector<const TreeFile*> out;
  for (const auto& f : files) out.push_back(&f);
  for (const auto& f : seed) out.push_back(&f);
  for (const auto& t : tweaks)
    for (const auto& f : t.files) out.push_back(&f);
  if (launcher) out.push_back(&*launcher);
  return out;
}

std::vector<PatchTree::Block> PatchTree::build_blocks() const {
  std::vector<Block> out(blocks);
  for (const TreeFile* f : all_files()) {
    if (!f->block) continue;
    if (*f->block >= blocks) continue;  // a reference to no block, on purpose
    Block& b = out[*f->block];
    std::string h = crypto::sha256_hex(f->bytes);
    // Equal contents within a block share one stored object. The offset is the block's length
    // before the append: if the first object takes 120 bytes, it sits at 0 and the next at 120.
    if (b.offsets.count(h)) continue;
    b.offsets[h] = b.bytes.size();
    b.bytes += compress(f->bytes);
  }
  return out;
}

namespace {

// The manifest and write() both take the launcher's false hash from here, so the object is found
// under the name listed and fails only once its content is checked.
std::string listed_hash(const TreeFile& f, bool mismatch) {
  return crypto::sha256_hex(mismatch ? f.bytes + "\n" : f.bytes);
}

void write_entry(json::Writer& w, const TreeFile& f, const std::string& h, uint64_t z,
                 std::optional<std::pair<std::size_t, uint64_t>> ref) {
  w.begin_object().field("p", f.p).field("s", static_cast<uint64_t>(f.bytes.size())).field("h", h).field("z", z);
  if (f.pk) w.field("pk", *f.pk);
  // Written as an array of block index and byte offset, such as [0,120].
  if (ref) w.key("b").begin_array().value(static_cast<uint64_t>(ref->first)).value(ref->second).end_array();
  w.end_object();
}

void write_text_map(json::Writer& w, const std::map<std::string, std::string>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.field(k, v);
  w.end_object();
}

}  // namespace

std::string PatchTree::manifest_json(Damage d) const {
  auto blks = build_blocks();
  auto entry = [&](json::Writer& w, const TreeFile& f, bool first) {
    std::string h = crypto::sha256_hex(f.bytes);
    uint64_t z = compress(f.bytes).size();
    std::optional<std::pair<std::size_t, uint64_t>> ref;
    if (f.block) {
      uint64_t off = 0;
      // An index past the last block keeps offset 0 and is still listed, for example [5,0] with
      // two blocks. For a valid index at() finds the hash, because build_blocks went through the
      // same files.
      if (*f.block < blks.size()) off = blks[*f.block].offsets.at(h);
      ref = std::pair{*f.block, off};
    }
    TreeFile copy = f;
    if (first && d == Damage::BadPath) copy.p = "../escape.bin";
    // Has to follow the offset lookup, whose keys are the hashes as sha256_hex gave them.
    if (first && d == Damage::BadHash)
      for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_entry(w, copy, h, z, ref);
  };

  json::Writer w;
  // LowerSeq needs a seq of at least 1, since the unsigned value would wrap at 0.
  w.begin_object().field("format", format).field("seq", d == Damage::LowerSeq ? seq - 1 : seq);
  w.field("version", version);
  if (!created.empty()) w.field("created", created);
  w.key("files").begin_array();
  for (std::size_t i = 0; i < files.size(); ++i) entry(w, files[i], i == 0);
  w.end_array();
  if (!seed.empty()) {
    w.key("seed").begin_array();
    for (const auto& f : seed) entry(w, f, false);
    w.end_array();
  }
  if (!removed.empty()) w.key("removed").string_list(removed);
  if (launcher) {
    w.key("launcher");
    // Only the hash is false here: the sizes describe the real bytes, and any block reference is
    // left out.
    if (d == Damage::LauncherMismatch)
      write_entry(w, *launcher, listed_hash(*launcher, true), compress(launcher->bytes).size(), std::nullopt);
    else
      entry(w, *launcher, false);
  }
  if (game) {
    w.key("game");
    write_gamecfg(w, *game);
  }
  if (!tweaks.empty()) {
    w.key("tweaks").begin_array();
    for (const auto& t : tweaks) {
      w.begin_object().field("id", t.id).field("ordem", t.ordem).key("nome");
      write_text_map(w, t.nome);
      w.key("desc");
      write_text_map(w, t.desc);
      w.key("files").begin_array();
      for (const auto& f : t.files) entry(w, f, false);
      w.end_array().end_object();
    }
    w.end_array();
  }
  // A block's hash and size cover its joined compressed objects, whereas a file's hash covers the
  // unpacked bytes. A block that no file uses is listed with size 0.
  if (!blks.empty()) {
    w.key("blocos").begin_array();
    for (const auto& b : blks)
      w.begin_object()
          .field("h", crypto::sha256_hex(b.bytes))
          .field("z", static_cast<uint64_t>(b.bytes.size()))
          .end_object();
    w.end_array();
  }
  w.end_object();
  return w.take();
}

std::string PatchTree::manifest_zev(Damage d) const {
  std::string body = manifest_json(d);
  std::string sig = key_->sign(body);
  // Cut before encoding, so the line is still well-formed base64 and only the signature's length
  // is wrong.
  if (d == Damage::ShortSignature) sig.resize(63);
  std::string line = crypto::encode_base64(sig);
  if (d == Damage::NoLineFeed) return line + body;
  // The body is already signed, so this change breaks the signature while the length stays the
  // same.
  if (d == Damage::FlippedByte) body[body.size() / 2] ^= 0x01;
  return line + (crlf ? "\r\n" : "\n") + body;
}

void PatchTree::write(const std::filesystem::path& dir, Damage d) const {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "objects" / "blocos");
  write_file(dir / "manifest.zev", manifest_zev(d));
  std::string corrupt = d == Damage::CorruptObject && !files.empty() ? crypto::sha256_hex(files.front().bytes) : "";
  for (const TreeFile* f : all_files()) {
    std::string h = listed_hash(*f, d == Damage::LauncherMismatch && launcher && f == &*launcher);
    fs::create_directories(dir / "objects" / h.substr(0, 2));
    std::string obj = compress(f->bytes);
    // Chosen by hash, not position: another file with the same bytes is written to the same path
    // and would otherwise put the good object back.
    if (h == corrupt) obj[obj.size() / 2] ^= 0x5a;
    write_file(dir / "objects" / h.substr(0, 2) / h, obj);
  }
  auto blks = build_blocks();
  for (std::size_t i = 0; i < blks.size(); ++i) {
    std::string h = crypto::sha256_hex(blks[i].bytes);
    std::string bytes = blks[i].bytes;
    // The name was taken from the intact bytes, so the block is still found but no longer matches
    // its hash.
    if (i == 0 && d == Damage::CorruptBlock && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x5a;
    write_file(dir / "objects" / "blocos" / h, bytes);
  }
}

}  // namespace zev::test
