// The script the window runs in its top frame before the page's own: it
// gives the page `window.__ZEV_BRIDGE__` with invoke, listen, unlisten and
// window, over the script message handler "zev".
#pragma once

#include <string>
#include <string_view>

namespace zev::shell {

inline constexpr std::string_view kMessageHandler = "zev";

// The bridge with `token` (hex, made for this run) in it. Every message must
// carry the token: a frame of another origin cannot read it, so it cannot
// speak on the channel even though the handler is visible to it.
std::string bridge_script(std::string_view token);

// The function body that hands one event to the page's listeners; its
// arguments are `name` and `payload` (the payload's JSON text).
std::string_view event_delivery_body();

}  // namespace zev::shell
