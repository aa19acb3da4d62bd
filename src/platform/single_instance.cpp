/*
 * Decides with flock on a file in a private folder which process owns the instance, and carries a
 * later process's Handover to that owner over a Unix socket in the same folder. The starting side
 * loops between trying the lock and hand_over, which sends an encoded frame and waits for one
 * acknowledging byte. On the owner's side acquire_instance binds the socket, serve starts a
 * thread, and take checks, decodes and posts each frame to the event loop before acknowledging.
 * The guard object holds the descriptors throughout, so its destructor cleans up after a failed
 * start as well as a normal end.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.hpp"
#include "platform/private_dir.hpp"

namespace zev::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kMagic[4] = {'Z', 'E', 'V', '1'};
constexpr uint32_t kMaxBody = 4u << 20;  // far above what argv can hold
constexpr char kAck = 'K';
constexpr milliseconds kRetryStep{50};
constexpr milliseconds kWaitStep{100};
// How long the owner gives a peer to send its whole message.
constexpr milliseconds kPeerReadBound{2000};

std::unexpected<std::string> os_fail(std::string_view what, int e) {
  return std::unexpected(std::string(what) + ": " + os_error_text(e));
}

// Resetting to -1 makes a second call harmless, and a descriptor never opened is skipped.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Makes the folder, then checks what was opened (not what the name pointed
// at before): a directory, no link, ours, no access for anybody else.
std::expected<int, std::string> open_private_folder(const std::filesystem::path& p) {
  // The error is dropped here because mkdir below fails and reports it when the parent is still
  // missing.
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
  }
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return os_fail(p.string(), errno);
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_fail(p.string(), errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    close(fd);
    return os_fail(p.string(), e);
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return std::unexpected("a pasta " + p.string() + " pertence a outro usuário");
  }
  // 077 selects the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
  // leaves 0 and is not touched.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    int e = errno;
    close(fd);
    return os_fail(p.string(), e);
  }
  return fd;
}

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. A zero duration
// would mean no timeout at all.
void set_timeout(int fd, int opt, milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would by default end the process. An expired send timeout also ends
// up as false.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    // Zero means the peer closed early, so a message cut short fails as a whole.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  std::memcpy(&v, in.data(), 4);
  in.remove_prefix(4);
  return true;
}

bool get_bytes(std::string_view& in, std::string& out) {
  uint32_t n;
  // The length is compared with what is left before anything is copied, so a false length cannot
  // cause a large allocation.
  if (!get_u32(in, n) || n > in.size()) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// magic, body length, then the body: argc, each argument and the folder,
// every field preceded by its length (host order: both ends run here).
std::string encode(const Handover& h) {
  // With args {"zev"} and cwd "/a" the body takes 4 + (4+3) + (4+2) = 17 bytes, and the frame 25
  // with its 8-byte head.
  std::string body;
  put_u32(body, static_cast<uint32_t>(h.args.size()));
  auto field = [&](const std::string& s) {
    put_u32(body, static_cast<uint32_t>(s.size()));
    body += s;
  };
  for (const auto& a : h.args) field(a);
  field(h.cwd.string());
  std::string frame(kMagic, 4);
  put_u32(frame, static_cast<uint32_t>(body.size()));
  return frame + body;
}

std::optional<Handover> decode(std::string_view body) {
  Handover h;
  uint32_t argc;
  // Each argument takes at least its 4 length bytes, so a larger count cannot be genuine. This
  // bounds the resize: with 13 bytes left, at most 3 arguments pass.
  if (!get_u32(body, argc) || argc > body.size() / 4) return std::nullopt;
  h.args.resize(argc);
  for (auto& a : h.args)
    if (!get_bytes(body, a)) return std::nullopt;
  std::string cwd;
  // Bytes left over after the folder also make the body invalid.
  if (!get_bytes(body, cwd) || !body.empty()) return std::nullopt;
  h.cwd = cwd;
  return h;
}

std::optional<uint32_t> read_owner_pid(int lock_fd) {
  char buf[32];
  ssize_t n = pread(lock_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(buf, &end, 10);
  // The newline proves the number was written to its end; a bare "12" could be the start of
  // "1234". An empty file, zero or a value beyond 32 bits gives none.
  if (errno != 0 || end == buf || *end != '\n' || v == 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Retry sends the caller back to the lock, which may have become free.
enum class Handed { Done, Retry };

std::expected<Handed, std::string> hand_over(const std::filesystem::path& socket_path, const GuardOptions& opt) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_fail("socket", errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating zero too; acquire_instance has already checked that the path fits.
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return Handed::Retry;  // the owner is starting or ending
  }
  if (!peer_is_us(fd)) {
    close(fd);
    return std::unexpected("o launcher em execução é de outro usuário");
  }
  set_timeout(fd, SO_SNDTIMEO, opt.answer_bound);
  set_timeout(fd, SO_RCVTIMEO, opt.answer_bound);
  std::string frame = encode(opt.handover);
  char ack = 0;
  bool sent = write_all(fd, frame.data(), frame.size());
  ssize_t n = -1;
  if (sent) {
    do {
      n = recv(fd, &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
  }
  // If sending failed, n is still -1 and this is the error from send, so a timeout in either
  // direction is reported as no answer, while a broken connection leads to Retry.
  int e = errno;
  close(fd);
  if (n == 1 && ack == kAck) return Handed::Done;
  if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK))
    return std::unexpected(std::string("o launcher em execução não respondeu"));
  return Handed::Retry;  // the owner closed without answering: it is ending
}

}  // namespace

std::filesystem::path default_guard_folder(std::string_view app_id) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder falls through to the cache
    // folder.
    if (lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
      return std::filesystem::path(xdg) / std::string(app_id);
  }
  // Not a fixed name in /tmp: another user could make it first and keep
  // this one from ever starting.
  if (auto cache = user_cache_dir()) return *cache / std::string(app_id);
  return std::filesystem::path("/tmp") / (std::string(app_id) + "-" + std::to_string(geteuid()));
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire_instance(const GuardOptions& opt) {
  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  auto dir = open_private_folder(opt.folder);
  if (!dir) return std::unexpected(dir.error());
  guard->dir_fd_ = *dir;
  guard->socket_path_ = opt.folder / "socket";
  // Equality is refused as well, to leave room for the terminating zero.
  if (guard->socket_path_.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return os_fail(guard->socket_path_.string(), ENAMETOOLONG);

  // The lock file is never deleted: a process holding the old file and one creating a new file
  // under the same name could both get a lock. O_CLOEXEC keeps programs started later from
  // inheriting the descriptor and with it the lock.
  guard->lock_fd_ = openat(guard->dir_fd_, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (guard->lock_fd_ < 0) return os_fail((opt.folder / "lock").string(), errno);

  // When the owner first failed to answer; none while it answers or is
  // being waited for.
  Clock::time_point retry_since{};
  bool retrying = false;
  const Clock::time_point waiting_since = Clock::now();
  for (;;) {
    if (flock(guard->lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return os_fail("flock", errno);

    auto owner = read_owner_pid(guard->lock_fd_);
    if (owner && std::ranges::find(opt.wait_for, *owner) != opt.wait_for.end() &&
        Clock::now() - waiting_since < opt.wait_bound) {
      // An earlier copy on its way out: handing over to it would leave no
      // launcher once it ends.
      retrying = false;
      std::this_thread::sleep_for(kWaitStep);
      continue;
    }
    auto r = hand_over(guard->socket_path_, opt);
    if (!r) return std::unexpected(r.error());
    if (*r == Handed::Done) return nullptr;
    // The answer bound counts from the first of a row of failed attempts, so time spent waiting
    // for an ending owner does not use it up.
    if (!retrying) {
      retrying = true;
      retry_since = Clock::now();
    }
    if (Clock::now() - retry_since > opt.answer_bound)
      return std::unexpected(std::string("o launcher em execução não respondeu"));
    std::this_thread::sleep_for(kRetryStep);
  }

  // Owner: tell later starts who holds the guard, then listen.
  std::string pid = std::to_string(getpid()) + "\n";
  // Between these two calls a reader finds an empty file, treats the owner as unknown and tries
  // the socket.
  if (ftruncate(guard->lock_fd_, 0) != 0 ||
      pwrite(guard->lock_fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return os_fail((opt.folder / "lock").string(), errno);
  // A socket left by a killed owner; nobody else can be serving it now.
  unlinkat(guard->dir_fd_, "socket", 0);
  // Set only once the lock is held: the destructor takes a valid listen_fd_ as permission to
  // remove the socket, so a process that lost the lock leaves the owner's socket alone.
  guard->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (guard->listen_fd_ < 0) return os_fail("socket", errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, guard->socket_path_.c_str(), guard->socket_path_.native().size() + 1);
  if (bind(guard->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(guard->listen_fd_, 16) != 0)
    return os_fail(guard->socket_path_.string(), errno);
  guard->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (guard->stop_fd_ < 0) return os_fail("eventfd", errno);
  return guard;
}

void InstanceGuard::serve(EventLoop& loop, std::function<void(Handover)> on_handover) {
  // Both fields are set before the thread starts and not changed afterwards, so the thread reads
  // them without a lock.
  loop_ = &loop;
  on_handover_ = std::move(on_handover);
  thread_ = std::thread([this] { accept_loop(); });
}

void InstanceGuard::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first, so a connection still queued at shutdown is not accepted.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // Peers are served one at a time, so hand-overs are posted in the order they were accepted.
    take(conn);
    close(conn);
  }
}

// Every early return leaves the peer without an acknowledgement; it then sees the connection
// close.
void InstanceGuard::take(int conn) {
  if (!peer_is_us(conn)) return;
  set_timeout(conn, SO_RCVTIMEO, kPeerReadBound);
  set_timeout(conn, SO_SNDTIMEO, kPeerReadBound);
  char head[8];
  if (!read_all(conn, head, sizeof head) || std::memcmp(head, kMagic, 4) != 0) return;
  uint32_t len;
  std::memcpy(&len, head + 4, 4);
  // Checked before the body is allocated; exactly 4 MiB still passes.
  if (len > kMaxBody) return;
  std::string body(len, '\0');
  if (!read_all(conn, body.data(), body.size())) return;
  auto h = decode(body);
  if (!h) return;
  // The callback is copied because later hand-overs need it too. Acknowledging after the post
  // means the peer ends only once its hand-over is queued, not once the callback has run.
  loop_->post([cb = on_handover_, h = std::move(*h)]() mutable { cb(std::move(h)); });
  char ack = kAck;
  write_all(conn, &ack, 1);
}

InstanceGuard::~InstanceGuard() {
  if (thread_.joinable()) {
    // The eventfd is never read, so it stays readable and the thread sees it even if it is busy in
    // take now.
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    // Must come before the descriptors are closed, because the thread still uses them.
    thread_.join();
  }
  // Remove the socket while still holding the lock, so it is never taken
  // from a new owner.
  if (listen_fd_ >= 0) unlinkat(dir_fd_, "socket", 0);
  close_fd(listen_fd_);
  close_fd(stop_fd_);
  // Closing this releases the lock, so it follows the removal of the socket.
  close_fd(lock_fd_);
  close_fd(dir_fd_);
}

}  // namespace zev::platform
