/*
 * Shows the launcher's page in one frameless GTK window through a WebKit view and carries commands
 * and events between the two. GtkLoop takes work from other threads and runs it in order on the
 * GTK main loop; replies, events and window operations pass through that queue, so they keep the
 * order they were posted in. Page messages enter at on_message, are checked against the window's
 * token and the view's address, and then go to the command dispatcher or to window_op. The page's
 * files are unpacked and answered by serve. The engine can be started early with start_web_engine
 * and handed over in the options; otherwise open() makes it. Once the window is destroyed its
 * pointers are null, which the queued work checks for before it touches them.
 */
#include "shell/window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>
// Xlib's macros would shadow our own names.
#undef Status
#undef None
#undef Bool

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/dispatcher.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/graphics.hpp"
#include "shell/bridge_script.hpp"
#include "shell/context.hpp"

namespace zev::shell {

// ---------------------------------------------------------------- GtkLoop

GtkLoop::GtkLoop() : main_loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkLoop::~GtkLoop() { g_main_loop_unref(main_loop_); }

// Callable from other threads: the mutex guards the queue and the flag, and GLib accepts new
// sources from any thread. Only the first post since the last drain adds a source, so three posts
// before the loop turns give one source and one batch of three.
void GtkLoop::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard l(mutex_);
    queue_.push_back(std::move(fn));
    if (!scheduled_) schedule = scheduled_ = true;
  }
  // Added outside the lock. The default priority is above GTK's redraw and idle priorities, so
  // steady repainting does not hold the queue back. The source keeps a plain pointer, so the loop
  // object must live until it has run.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
}

int GtkLoop::drain(void* self) {
  auto* loop = static_cast<GtkLoop*>(self);
  std::deque<std::function<void()>> batch;
  {
    // The flag is cleared under the same lock as the swap. A post made later, even by a function
    // of this batch, therefore sees no source pending and adds one; with either step outside the
    // lock, a function could be left in the queue with nothing to run it.
    std::lock_guard l(loop->mutex_);
    batch.swap(loop->queue_);
    loop->scheduled_ = false;
  }
  // Run without the lock, so that a function may call post() itself; what it posts runs in a later
  // drain, not in this batch.
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

// A request that exit_ turns down ends here. The quit goes through the queue, so the work posted
// before it is run first.
void GtkLoop::request_exit(int status) {
  if (!exit_.request(status)) return;
  post([this] { g_main_loop_quit(main_loop_); });
}

// An exit asked for before this point is seen by the check, and the loop is never entered. One
// that comes between the check and the loop still ends it, because its quit waits in the queue
// until the loop turns.
int GtkLoop::run() {
  if (!exit_.status()) g_main_loop_run(main_loop_);
  return exit_.status().value_or(0);
}

// ---------------------------------------------------------------- options

WindowOptions launcher_window_options(const std::filesystem::path& root, const PageFiles& page) {
  WindowOptions o;
  // Only the address is kept, so the page table must outlive the options and the window made from
  // them.
  o.page = &page;
  o.data_dir = launcher_dir(root) / "webview";
  // An unset variable gives nullopt and one set to nothing gives an empty string. The value is
  // copied, so it does not hang on the environment's own storage.
  auto env = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  o.languages = preferred_languages(env);
  auto port = env("ZEV_DEVTOOLS_PORT");
  // A value that is not valid UTF-8 is passed over here, which leaves the inspector off just as an
  // unset variable does.
  if (port && g_utf8_validate(port->c_str(), -1, nullptr)) o.devtools_port = devtools_port(port);
  return o;
}

// ---------------------------------------------------------------- window

namespace {

// The same colour as the window's CSS in open(), with each channel scaled to the range 0 to 1.
// Change both together, or the view and the window behind it differ until the page has drawn.
constexpr GdkRGBA kBackground{7 / 255.0, 26 / 255.0, 48 / 255.0, 1.0};
constexpr int kMaxSide = 16384;
constexpr int kMaxReloads = 5;

// 32 random bytes come out as 64 hex digits. The injected script carries the token and on_message
// compares it with the one in each message.
std::string make_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no channel without a secret
  return encode_hex(kHexLower, std::span<const unsigned char>(bytes));
}

// The bodies of Ok and Err are JSON already and go in as they are, while a Refused body is plain
// text and is quoted. An empty Ok body becomes null, since nothing after "value": would not be
// JSON. Refused with the body not allowed gives {"ok":false,"error":"not allowed"}.
std::string envelope(const Reply& r) {
  switch (r.kind) {
    case Reply::Kind::Ok:
      return "{\"ok\":true,\"value\":" + (r.body.empty() ? std::string("null") : r.body) + "}";
    case Reply::Kind::Err:
      return "{\"ok\":false,\"error\":" + r.body + "}";
    case Reply::Kind::Refused:
      break;
  }
  return "{\"ok\":false,\"error\":" + json::quote(r.body) + "}";
}

// One message from the page, as the bridge sends it.
struct Message {
  // Fields the page leaves out stay empty, and args stays an empty object, so an operation without
  // arguments still hands on text that parses.
  std::string token, kind, name, op;
  std::string args = "{}";
};

// Gives nullopt for text that is not an object or that the reader rejects; keys it does not know
// are skipped. The arguments are not interpreted here but copied as raw JSON for the command to
// read, since on_message frees the text right after this call.
std::optional<Message> read_message(std::string_view text) {
  try {
    json::Reader r(text);
    if (r.peek() != json::Kind::Object) return std::nullopt;
    Message m;
    r.begin_object();
    std::string key;
    while (r.next_key(key)) {
      if (key == "token")
        m.token = r.read_string();
      else if (key == "kind")
        m.kind = r.read_string();
      else if (key == "name")
        m.name = r.read_string();
      else if (key == "op")
        m.op = r.read_string();
      else if (key == "args")
        m.args = std::string(r.raw_value());
      else
        r.skip_value();
    }
    r.expect_end();
    return m;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

struct Size {
  int width, height;
};

// Both sides are needed: {"width":800} alone gives nullopt. The range asked of the reader, 1 to
// kMaxSide, keeps the casts to int below from losing anything.
std::optional<Size> read_size(std::string_view args) {
  try {
    json::Reader r(args);
    std::optional<int64_t> w, h;
    r.begin_object();
    std::string key;
    while (r.next_key(key)) {
      if (key == "width")
        w = r.read_i64("i64", 1, kMaxSide);
      else if (key == "height")
        h = r.read_i64("i64", 1, kMaxSide);
      else
        r.skip_value();
    }
    if (!w || !h) return std::nullopt;
    return Size{static_cast<int>(*w), static_cast<int>(*h)};
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// The engine's folder, made private (0700) with the launcher's folder.
Status private_folder(platform::Files& files, const std::filesystem::path& dir) {
  if (auto s = files.create_private_dir(dir.parent_path()); !s) return s;
  if (auto s = files.create_private_dir(dir); !s) return s;
  // lstat looks at the entry itself, so a symbolic link to a directory is reported as a link and
  // fails the check for a directory.
  auto info = files.lstat(dir);
  if (!info || info->kind != platform::FileKind::Directory) return fail(err::disk, path_text(dir));
  // 077 picks out the permission bits of group and others. A folder with mode 0755 leaves 055 and
  // is set to 0700; one with 0700 leaves 0 and is not touched.
  if ((info->mode & 077) && files.set_mode(dir, 0700) != 0) return fail(err::disk, path_text(dir));
  return {};
}

// The view's settings, the same for the view made ahead and for one made
// with the window.
WebKitSettings* view_settings(const WindowOptions& options) {
  // The caller owns the returned reference and drops it once the view is made, as the view holds
  // its own.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options.devtools_port.has_value());
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // With GL drawn by the processor, each composited frame costs about a
  // whole window's worth of work, so even a clock's tick runs the engine
  // hot; the page is mostly still, and drawn in place it costs only what
  // changes.
  if (platform::software_rendering())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// The engine's context: storage under `data_dir` (made private) or none,
// the preferred languages, and the page's scheme as a secure origin. The
// scheme's handler is the window's to register.
WebKitWebContext* make_web_context(platform::Files& files, const WindowOptions& options) {
  // The inspector is reachable only on the loopback address, and only when
  // asked for: an inherited setting must not open it on another address.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (options.devtools_port) {
    std::string addr = "127.0.0.1:" + std::to_string(*options.devtools_port);
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", addr.c_str(), TRUE);
    // The inspector asks for no login: whoever reaches the port drives the
    // page, and through it every command.
    std::fprintf(stderr,
                 "ZEV Valdren Online launcher: warning: the inspector is open on %s without any login; "
                 "every local user can run the launcher's commands through it\n",
                 addr.c_str());
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (!options.data_dir.empty()) {
    if (auto made = private_folder(files, options.data_dir)) {
      std::string base = (options.data_dir / "data").string(), cache = (options.data_dir / "cache").string();
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                             nullptr);
    } else {
      // The page still runs; only what it stores is not kept.
      std::fprintf(stderr, "ZEV Valdren Online launcher: the page's storage is not kept: %s\n",
                   made.error().detail.c_str());
    }
  }
  // Reached with no manager when no folder was given and also when the folder could not be made
  // private. In both cases storage lasts no longer than the process.
  if (!data) data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // This model does without the engine's caches. The page's files are carried in the program and
  // unpacked on request, so there is no slow source for a cache to spare.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!options.languages.empty()) {
    std::vector<const gchar*> langs;
    for (const auto& l : options.languages) langs.push_back(l.c_str());
    // WebKit finds the end of the array by this null. The pointers before it borrow from
    // options.languages, which stays alive through the call.
    langs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, langs.data());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::string scheme(kScheme);
  // Secure makes the page a secure context, which some web features require. CORS-enabled lets
  // requests made in that mode reach the scheme, and browsers load module scripts that way.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

// Held by shared_ptr, because work posted to the loop keeps the window object alive until it has
// run. The GTK and WebKit signals hold only a plain pointer, so whoever gets the handle from
// setup_main_window must keep it while the widgets live. Widgets are touched on the loop's thread
// only; emit() and window() get there by posting.
class MainWindow final : public AppHandle, public std::enable_shared_from_this<MainWindow> {
 public:
  MainWindow(GtkLoop& loop, AppState& state, WindowOptions options)
      : loop_(loop), state_(state), options_(std::move(options)), token_(make_token()) {}

  Status open();

  // The event's name is copied, since the caller's view may be gone by the time the loop runs
  // deliver().
  void emit(std::string_view event, std::string payload_json) override {
    loop_.post([self = shared_from_this(), name = std::string(event), payload = std::move(payload_json)] {
      self->deliver(name, payload);
    });
  }
  void window(WindowOp op) override {
    loop_.post([self = shared_from_this(), op] { self->apply(op); });
  }
  void request_exit(int status) override { loop_.request_exit(status); }

 private:
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void handle(const Message& m, const Responder& responder);
  Status window_op(std::string_view op, std::string_view args);
  void apply(WindowOp op);
  void deliver(const std::string& name, const std::string& payload);
  void center();
  void present();
  // With smallest and largest size equal, the window has exactly one allowed size. The hints are
  // set before the resize because GTK holds a resize to the current hints: going from 800 to 1200
  // wide under the old ones would stay at 800.
  void fix_size(int width, int height) {
    size_ = {width, height};
    GdkGeometry g{};
    g.min_width = g.max_width = width;
    g.min_height = g.max_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
  }
  // False while there is no view or no address, and when the view is on a page that is not the
  // launcher's own.
  bool top_frame_is_ours() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_own_uri(uri);
  }

  GtkLoop& loop_;
  AppState& state_;
  // Also keeps the engine made ahead, if any, and with it that engine's references to the view,
  // content manager and context for as long as this object lives.
  WindowOptions options_;
  std::string token_;
  // Neither this nor view_ owns a reference. Both are null before open() and again after
  // on_destroy().
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The last button press on the page: a drag the page asks for starts from it.
  struct Press {
    // The position is in root window coordinates, which is what gtk_window_begin_move_drag
    // expects.
    guint button = 0;
    gint x = 0, y = 0;
    guint32 time = 0;
  } press_;
  Size size_{kWindowWidth, kWindowHeight};
  int reloads_ = 0;
};

// Everything the page relies on (scheme, message handler, injected script, signals) is put in
// place before the load at the end. The one failure reported comes before the window is made.
Status MainWindow::open() {
  // The engine made ahead has its web process running already, in a view
  // that waits on a blank page; else all of it is made here.
  WebEngine* engine = options_.engine.get();
  // A borrowed context gets an extra reference, so in both cases this function owns exactly one
  // and the releases further down fit both. The content manager is treated the same way.
  WebKitWebContext* context =
      engine ? WEBKIT_WEB_CONTEXT(g_object_ref(engine->context())) : make_web_context(state_.files(), options_);
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &MainWindow::on_scheme, this, nullptr);

  WebKitUserContentManager* content =
      engine ? WEBKIT_USER_CONTENT_MANAGER(g_object_ref(engine->content())) : webkit_user_content_manager_new();
  std::string handler(kMessageHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr))
    return fail(err::io, "the command channel cannot be registered");
  // The handler's name is the signal's detail, so on_message is called for this handler's messages
  // and no other's.
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&MainWindow::on_message), this);
  if (options_.test_reports) {
    webkit_user_content_manager_register_script_message_handler(content, "zevtest");
    g_signal_connect(content, "script-message-received::zevtest",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                       char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                       std::printf("ZEVTEST %s\n", text);
                       // Flushed line by line, as output to a pipe would otherwise sit in the
                       // buffer and reach its reader late.
                       std::fflush(stdout);
                       g_free(text);
                     }),
                     nullptr);
  }
  // The token reaches the page through this script alone. It is injected into the top frame only,
  // so embedded frames do not receive it, and at document start, so the bridge is there before the
  // page's own scripts run.
  std::string source = bridge_script(token_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  if (engine) {
    // Made with these settings already: changing the drawing mode of a
    // view whose web process runs costs that process a restart of its
    // drawing, about 150 ms of start-up.
    view_ = engine->view();
  } else {
    WebKitSettings* settings = view_settings(options_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
  }
  g_object_unref(content);
  g_object_unref(context);
  webkit_web_view_set_background_color(view_, &kBackground);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_press), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_page_ended), this);

  std::string product(kProductName);
  g_set_application_name(product.c_str());
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(w);
  std::string label(kWindowLabel), title(kWindowTitle);
  gtk_widget_set_name(w, label.c_str());
  gtk_window_set_role(window_, label.c_str());
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgb(7, 26, 48); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // Not resizable by the user or the manager (and so not maximisable):
  // the smallest and largest size are the same. GTK's own non-resizable
  // mode would size the window by the view's natural size instead, which
  // does not follow the page's resize.
  fix_size(kWindowWidth, kWindowHeight);
  // The container takes over the floating reference of a view made just above. For the engine's
  // view it adds a reference beside the engine's own.
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(w, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  // Hidden until the page has fitted it and shows it.
  gtk_widget_realize(w);
  // Loaded last, so that this first navigation already passes on_policy and its requests are
  // answered by serve().
  std::string start(kStartUri);
  webkit_web_view_load_uri(view_, start.c_str());
  return {};
}

// The engine's folder and the launcher folder above it are closed to
// others (the page's storage holds the player's choices); a link in the
// engine's place is not followed.
// ---- the page's files

void MainWindow::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<MainWindow*>(self)->serve(request);
}

// Answers with 200 and the unpacked bytes, 404 when no file matches, or 500 with the error's
// detail when unpacking fails.
void MainWindow::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = nullptr;
  // The path alone is looked up, so a query string makes no difference to the match. A request
  // with a foreign or missing address, or a window without page files, leaves file null and gets
  // the same 404 as an unknown path.
  if (uri && path && is_own_uri(uri) && options_.page) file = find_file(*options_.page, path);
  std::string body, type = "text/plain; charset=utf-8";
  int status = 200;
  if (file) {
    auto bytes = unpack(*options_.page, *file);
    if (bytes) {
      body = std::move(*bytes);
      type = file->content_type;
    } else {
      status = 500;
      body = bytes.error().detail;
    }
  } else {
    status = 404;
    body = "not found";
  }
  // The body moves to the heap because the engine may read it after this function has returned.
  // GLib then uses it without another copy, and the free function deletes it with the last
  // reference to the bytes.
  auto* held = new std::string(std::move(body));
  GBytes* gbytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // These replace every header, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (file && status == 200 && file->content_type.starts_with("text/html")) {
    // Sent with HTML answers only, as a page's policy comes from its document. The type is matched
    // by prefix because it carries a charset, as in text/html; charset=utf-8. The script hash was
    // made from the same bytes that are served as the bundle.
    std::string policy = content_security_policy(options_.page->script_hash);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // The response takes ownership of the headers, so they are not released here, unlike the stream,
  // bytes and response below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// ---- navigation

gboolean MainWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      // Links out go through the open_url command, never through the view.
      if (uri && is_own_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // window.open and links that ask for a new window end here, so no second view appears.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // FALSE leaves other decisions, such as those on responses, to WebKit's default.
      return FALSE;
  }
}

// ---- the command channel

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  JSCContext* ctx = jsc_value_get_context(value);
  // The answer may come long after this handler has returned, so the context and the reply each
  // get a reference of their own. The posted answer releases both.
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  // Every answer, also one made right here, goes through the loop's queue:
  // it then follows whatever the same command sent before it.
  GtkLoop& loop = self->loop_;
  Responder responder([&loop, ctx, reply](Reply r) {
    // The text is built on the thread that answers, but the script objects are used only inside
    // the posted function, on the loop's thread. The loop is captured by reference and must
    // outlive every pending command.
    loop.post([ctx, reply, text = envelope(r)] {
      JSCValue* answer = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  std::optional<Message> m;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    m = read_message(text);
    g_free(text);
  }
  const char* uri = webkit_web_view_get_uri(self->view_);
  // Both checks must pass: the message carries this window's token, and the view is on the
  // launcher's own address. Messages that are not strings or do not parse end here too, with the
  // same text, so the page cannot tell which check failed.
  if (!m || m->token != self->token_ || !uri || !is_own_uri(uri)) {
    responder.refuse("not allowed");
    // TRUE tells WebKit that the reply is taken care of, though it is sent later from the queue.
    return TRUE;
  }
  self->handle(*m, responder);
  return TRUE;
}

void MainWindow::handle(const Message& m, const Responder& responder) {
  if (m.kind == "invoke") {
    std::shared_ptr<AppHandle> app = shared_from_this();
    // False means that no command has this name, and the refusal is sent here. Otherwise answering
    // is left to the command, which holds the responder and a shared handle to the window and so
    // may finish later.
    if (!dispatch_command(state_, Call{m.name, m.args, app, responder}))
      responder.refuse("command " + m.name + " not found");
    return;
  }
  if (m.kind == "window") {
    auto done = window_op(m.op, m.args);
    if (done)
      responder.ok("null");
    else
      responder.refuse(done.error().detail);
    return;
  }
  responder.refuse("not allowed");
}

Status MainWindow::window_op(std::string_view op, std::string_view args) {
  // Page requests and queued work can still turn up after on_destroy has cleared the pointer.
  if (!window_) return fail(err::io, "the window is closed");
  GtkWidget* w = GTK_WIDGET(window_);
  if (op == "setSize") {
    auto size = read_size(args);
    if (!size) return fail(err::io, "setSize needs a width and a height");
    fix_size(size->width, size->height);
  } else if (op == "center") {
    center();
  } else if (op == "show") {
    gtk_widget_show(w);
  } else if (op == "setFocus") {
    present();
  } else if (op == "minimize") {
    gtk_window_iconify(window_);
  } else if (op == "close") {
    gtk_window_close(window_);
  } else if (op == "startDragging") {
    GdkWindow* gw = gtk_widget_get_window(w);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
    GdkModifierType mask{};
    // The page's request arrives some time after the press, so the button's state is read afresh.
    // If there is no window or seat the mask stays empty and no drag starts, and the operation
    // still succeeds.
    if (gw && seat) gdk_window_get_device_position(gw, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    // Only while the press that asked for it is still held.
    if (press_.button == 1 && (mask & GDK_BUTTON1_MASK))
      gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.x, press_.y, press_.time);
  } else if (op == "toggleMaximize") {
    // The window can be neither resized nor maximised: nothing to toggle.
  } else {
    return fail(err::io, "window operation " + std::string(op) + " not allowed");
  }
  return {};
}

gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // GDK reports a double click as an event type of its own after the plain presses; those are left
  // out, so press_ holds a plain press.
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_.button = event->button;
    self->press_.x = static_cast<gint>(event->x_root);
    self->press_.y = static_cast<gint>(event->y_root);
    self->press_.time = event->time;
  }
  // FALSE passes the press on to the view; with TRUE the page would never see the click.
  return FALSE;
}

// Uses size_, not the size GTK reports, because a resize takes effect later: a center right after
// setSize must already count with the new size. In a work area of 1920 by 1040 starting at (0,
// 40), a window of 1000 by 600 goes to x = 460 and y = 40 + 220 = 260.
void MainWindow::center() {
  GtkWidget* w = GTK_WIDGET(window_);
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkWindow* gw = gtk_widget_get_window(w);
  // Tries the monitor the window is on, then the primary one, then the first. With none at all the
  // window stays where it is.
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(window_, area.x + (area.width - size_.width) / 2, area.y + (area.height - size_.height) / 2);
}

void MainWindow::present() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  guint32 time = GDK_CURRENT_TIME;
  // X11 window managers may refuse focus to a request with an old or missing time, so the server
  // is asked for its present time. Elsewhere GDK_CURRENT_TIME has to do.
  if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(window_, time);
}

void MainWindow::apply(WindowOp op) {
  // The operation was posted, so the window may have been destroyed before its turn came.
  if (!window_) return;
  switch (op) {
    case WindowOp::Minimize:
      gtk_window_iconify(window_);
      break;
    case WindowOp::Unminimize:
      gtk_window_deiconify(window_);
      break;
    case WindowOp::Show:
      gtk_widget_show(GTK_WIDGET(window_));
      break;
    case WindowOp::Focus:
      present();
      break;
  }
}

// The window has no frame of its own: a page whose process died would leave
// a blank window that cannot even be closed, so the page is loaded again
// (a few times at most, so a page that always crashes does not spin).
void MainWindow::on_page_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // An end the program asked for itself is not answered with a reload. The count is never reset,
  // so five reloads are the limit for the window's whole life, not for one run of crashes.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->reloads_ >= kMaxReloads) return;
  ++self->reloads_;
  std::fprintf(stderr, "ZEV Valdren Online launcher: the page ended unexpectedly; loading it again.\n");
  std::string start(kStartUri);
  webkit_web_view_load_uri(view, start.c_str());
}

// The widgets are going away and were only borrowed, so clearing the pointers is enough. It comes
// before the exit request, so that work still queued ahead of the quit finds them null and
// returns.
void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->loop_.request_exit(0);
}

// ---- events

void MainWindow::deliver(const std::string& name, const std::string& payload) {
  // An event that finds no view, or a foreign page in it, is dropped and not kept for later.
  if (!view_ || !top_frame_is_ours()) return;
  // GVariant strings must be valid UTF-8. With a length given, the check also fails on a zero
  // byte, so the c_str() calls below cannot cut a text short.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
    return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  // The name and payload go in as arguments of the script function, not pasted into its source, so
  // they need no escaping and cannot change the code that runs.
  std::string_view body = event_delivery_body();
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // The finish call collects the result and any error so that both can be freed. Neither is
        // reported: a page that went away in the meantime simply misses the event.
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);
      },
      nullptr);
}

}  // namespace

// ---------------------------------------------------------------- entry points

WebEngine::~WebEngine() {
  // Each pointer is checked because an engine may be destroyed before all its parts were made.
  if (view_) g_object_unref(view_);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

// Makes what open() would otherwise make itself. Storage, languages, inspector port and view
// settings are fixed here and not applied again by open(), so pass the same options that the
// window will get, and put the result in their engine field.
std::shared_ptr<WebEngine> start_web_engine(platform::Files& files, const WindowOptions& options) {
  auto engine = std::make_shared<WebEngine>();
  engine->context_ = make_web_context(files, options);
  engine->content_ = webkit_user_content_manager_new();
  WebKitSettings* settings = view_settings(options);
  // A new widget's reference is floating. No container holds this view yet, so the engine sinks
  // the reference and owns it until its destructor runs.
  engine->view_ = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine->context_, "user-content-manager",
                                     engine->content_, "settings", settings, nullptr)));
  g_object_unref(settings);
  // The engine has no way to start a web process ahead of a load: a blank
  // page starts it, and the page's own load later reuses it.
  webkit_web_view_load_uri(engine->view_, "about:blank");
  return engine;
}

Result<std::shared_ptr<AppHandle>> setup_main_window(GtkLoop& loop, AppState& state, WindowOptions options) {
  auto window = std::make_shared<MainWindow>(loop, state, std::move(options));
  // On failure the error goes to the caller, the window object is dropped and the client monitor
  // is not started.
  if (auto opened = window->open(); !opened) return std::unexpected(opened.error());
  std::shared_ptr<AppHandle> app = window;
  start_client_monitor(state, app);
  return app;
}

// With the main window as the handle these operations are posted and run in this order, so focus
// is asked for once the window is restored and shown. What the second instance hands over is not
// used.
void on_second_instance(AppHandle& app, const platform::Handover&) {
  app.window(WindowOp::Unminimize);
  app.window(WindowOp::Show);
  app.window(WindowOp::Focus);
}

}  // namespace zev::shell
