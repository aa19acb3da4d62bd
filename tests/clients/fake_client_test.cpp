// The fake game client's own contract parts that the supervisor tests do not
// reach: its window on a real X server, and its cap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/child_process.hpp"
#include "support/client_fixture.hpp"
#include "support/temp_dir.hpp"

// After our headers: Xlib defines macros such as Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zev::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Walks only the direct children of the root window, where a top-level window sits while no window
// manager reparents it. A match must also be viewable, so a window created but not yet mapped
// gives an empty result and the caller has to poll.
std::optional<::Window> window_of(Display* d, pid_t pid) {
  Atom net_pid = XInternAtom(d, "_NET_WM_PID", False);
  ::Window root_ret, parent;
  ::Window* children = nullptr;
  unsigned n = 0;
  std::optional<::Window> found;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // A window without the property still returns Success, with null data, hence the extra checks.
    // Xlib delivers format 32 items as longs, so the pid is read through unsigned long.
    if (XGetWindowProperty(d, children[i], net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

TEST(FakeClient, ShowsAWindowAndEndsWhenItIsAskedToClose) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  // With -displayfd the server picks a free display number and writes it to stdout once it is
  // ready, so reading that line also waits for startup.
  ChildProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
  auto number = xvfb.out_line(10s);
  ASSERT_TRUE(number);
  std::string display = ":" + *number;
  TempDir root;
  write_file(root.path() / "fake-plan.txt", "window\nhang\ncap 20000\n");
  ChildProcess client({fake_client_program().string()}, {"DISPLAY=" + display, "ZEV_JOGO=c1"}, root.path());

  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  std::optional<::Window> w;
  // At most 500 tries 10 ms apart, so about 5 s of sleeping.
  for (int i = 0; i < 500 && !w; ++i) {
    w = window_of(d, client.pid());
    if (!w) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(w);

  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = *w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the event to the client that created the window.
  XSendEvent(d, *w, False, NoEventMask, &ev);
  // Xlib buffers requests, and the wait below makes no X call that would flush them.
  XFlush(d);
  EXPECT_EQ(client.wait(10s), 0);
  EXPECT_EQ(read_file(root.path() / "user" / "launcher" / "jogo-c1.txt"), "saiu\n");
  XCloseDisplay(d);
}

TEST(FakeClient, EndsByItselfAtItsCap) {
  TempDir root;
  write_file(root.path() / "fake-plan-c1.txt", "cap 200\nhang\n");
  ChildProcess client({fake_client_program().string()}, {"ZEV_JOGO=c1", "DISPLAY"}, root.path());
  // Nothing asks this client to close, so the plan's cap has to end the hang within the 5 s.
  EXPECT_EQ(client.wait(5s), 0);
  EXPECT_TRUE(fs::exists(root.path() / "fake-record-c1-1.json"));
}

}  // namespace
}  // namespace zev::test
