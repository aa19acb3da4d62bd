// One answer as the command driver and the page host print it: "ok" and
// "err" carry the JSON value, "refused" the channel's text.
#pragma once

#include "app/dispatcher.hpp"
#include "base/json.hpp"

namespace zev::tools {

inline void write_reply_member(json::Writer& w, const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Ok:
      w.key("ok").raw(reply.body);
      break;
    case Reply::Kind::Err:
      w.key("err").raw(reply.body);
      break;
    case Reply::Kind::Refused:
      w.field("refused", reply.body);
      break;
  }
}

}  // namespace zev::tools
