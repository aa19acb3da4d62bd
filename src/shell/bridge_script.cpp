/*
 * Supplies the JavaScript that links the page to the native side: a bridge installed once in the
 * top frame, and the short body that passes events to it. Calls from the page go out as JSON text
 * carrying the token and come back as a promise, while events enter through __deliver and reach
 * the handlers registered with listen.
 */
#include "shell/bridge_script.hpp"

namespace zev::shell {

namespace {

// The channel's post function and the JSON functions are captured at the start, so page code that
// later reassigns them does not alter the bridge. Delivery walks a copy of the handlers, so one
// may unlisten during an event, and a handler's exception is rethrown from a timer so the
// remaining handlers still run.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window !== window.top || window.__ZEV_BRIDGE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zev;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const token = '@TOKEN@';

  // Every answer is one envelope: {ok, value} or {ok: false, error}, where
  // error is an error record or the channel's own refusal text.
  const send = (message) => {
    message.token = token;
    return post(stringify(message)).then((text) => {
      const envelope = parse(text);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  };

  const listeners = new Map();
  let nextId = 1;

  const bridge = {
    label: 'main',
    invoke(command, args) {
      return send({ kind: 'invoke', name: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const id = nextId++;
      let forEvent = listeners.get(event);
      if (!forEvent) listeners.set(event, (forEvent = new Map()));
      forEvent.set(id, handler);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
      return Promise.resolve();
    },
    window(op, args) {
      return send({ kind: 'window', op: String(op), args: args === undefined ? {} : args }).then(() => undefined);
    },
  };
  const deliver = (name, payloadText) => {
    const forEvent = listeners.get(name);
    if (!forEvent) return;
    const payload = parse(payloadText);
    for (const handler of [...forEvent.values()]) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, '__ZEV_BRIDGE__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Does nothing in a page without the bridge, and returns null either way.
constexpr std::string_view kDelivery =
    "const b = window.__ZEV_BRIDGE__; if (b && b.__deliver) b.__deliver(name, payload); return null;";

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string s(kScript);
  // The placeholder is 7 characters long and must stay in the script, since replace throws when
  // find has no match. The token lands unescaped between single quotes, which hex digits cannot
  // break.
  auto at = s.find("@TOKEN@");
  s.replace(at, 7, token);
  return s;
}

std::string_view event_delivery_body() { return kDelivery; }

}  // namespace zev::shell
