// The two scripts injected into the top frame of the window's page.
//
// The command channel itself (the script message handler "zolvar") lives in
// an isolated script world that only kBridgeWorldScript runs in, and only in
// the top frame: a subframe, or any script of the page's own world, cannot
// post to it directly. The page's world gets window.__ZOLVAR__ (invoke,
// listen, and deliver for events), which talks to the isolated world through
// DOM events that carry JSON text. The backend answers a call with the
// text of the channel's error (an envelope that starts with {"ok":), so
// that no script value is made for it outside the page (see web_view.cpp).
// Events from the backend arrive in batches:
// window.__ZOLVAR__.deliverBatch(batchText) gets the JSON array
// text of EventQueue (shell/event_queue.hpp) as a function argument (never
// pasted into script source), parses it once, makes the payloads of reply
// pieces sent alone from the latest payload of their stream (kept from the
// stream's first whole payload, in this batch or an earlier one, until the
// stream's end), and hands each event to each of its listeners in order; a
// listener that throws does not keep the others from their events. It
// answers the ids of the streams it got pieces of without holding their
// payload (their events are left out); the backend then sends those whole.
#pragma once

#include <string>
#include <string_view>

#include "infra/json.hpp"

namespace zolvar::shell::gtk {

inline constexpr const char* kBridgeWorld = "zolvar-bridge";

inline constexpr const char* kBridgeWorldScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zolvar;
  if (!channel) return;
  const answer = (id, text) => document.dispatchEvent(
    new CustomEvent('zolvar:reply', { detail: JSON.stringify({ id, envelope: text }) }));
  document.addEventListener('zolvar:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let req;
    try { req = JSON.parse(e.detail); } catch (_) { return; }
    const refuse = (text) => answer(req.id, JSON.stringify({ ok: false, value: text }));
    let call;
    try { call = JSON.stringify({ cmd: req.cmd, args: req.args }); } catch (_) { refuse('malformed call'); return; }
    // The backend's answer comes as the text of the settled promise's error,
    // an envelope {"ok":…,"value":…}; any other settling is WebKit's own.
    channel.postMessage(call).then(
      () => refuse('the call was not answered'),
      (err) => {
        const text = err && err.message;
        if (typeof text === 'string' && text.startsWith('{"ok":')) answer(req.id, text);
        else refuse(String(text || err));
      });
  });
})();)JS";

inline constexpr const char* kPageWorldScript = R"JS((() => {
  if (window.__ZOLVAR__) return;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  // Growing replies by stream id: their latest payload, until their end.
  const replies = new Map();
  document.addEventListener('zolvar:reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const { id, envelope } = JSON.parse(e.detail);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let parsed;
    try { parsed = JSON.parse(envelope); } catch (err) { call.reject(String(err)); return; }
    if (parsed.ok) call.resolve(parsed.value); else call.reject(parsed.value);
  });
  // The backend refuses arguments nested deeper than 128 levels. The engine's
  // own JSON writer gives up far deeper (tens of thousands of levels) with a
  // RangeError, so such a call is refused here with the backend's text; a
  // value the writer cannot take for another reason is a malformed call.
  const maxDepth = 128;
  const deeperThanLimit = (value) => {
    const stack = [[value, 1]];
    while (stack.length > 0) {
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== 'object') continue;
      if (depth > maxDepth) return true;
      for (const key of Object.keys(v)) stack.push([v[key], depth + 1]);
    }
    return false;
  };
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const call = { cmd: String(cmd), args: args === undefined ? {} : args };
        let detail;
        try {
          detail = JSON.stringify({ id: nextId, cmd: call.cmd, args: call.args });
        } catch (_) {
          reject(deeperThanLimit(call) ? `malformed call: nested deeper than ${maxDepth} levels` : 'malformed call');
          return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent('zolvar:call', { detail }));
      });
    },
    listen(event, handler) {
      const set = listeners.get(event) || new Set();
      listeners.set(event, set);
      const entry = (e) => handler(e);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    deliverBatch(batchText) {
      const lacking = new Set();
      for (const entry of JSON.parse(batchText)) {
        if (entry.length === 1) {
          replies.delete(entry[0]);
          lacking.delete(entry[0]);
          continue;
        }
        const event = entry[0];
        let payload;
        if (typeof entry[1] === 'number') {
          const last = replies.get(entry[1]);
          if (!last) { lacking.add(entry[1]); continue; }
          payload = { ...last, fullContent: last.fullContent + entry[2], token: entry[2] };
        } else {
          payload = entry[1];
        }
        if (entry.length > 2) {
          const id = typeof entry[1] === 'number' ? entry[1] : entry[2];
          // Listeners only read their payload, so the one handed out is kept.
          replies.set(id, payload);
          lacking.delete(id);
        }
        const set = listeners.get(event);
        if (!set) continue;
        for (const h of Array.from(set)) {
          try { h({ event, payload }); } catch (err) { console.error(err); }
        }
      }
      return Array.from(lacking);
    },
  };
  Object.defineProperty(window, '__ZOLVAR__', { value: Object.freeze(api) });
})();)JS";

// Test runs only (automation with --test-origin): tells the page the origin
// that stands in for its built-in one. The origin goes in as a JSON string
// literal, never as raw script text.
inline std::string test_origin_script(std::string_view origin) {
  return "Object.defineProperty(window, '__ZOLVAR_TEST_ORIGIN__', { value: " + Json(std::string(origin)).dump() +
         " });";
}

}  // namespace zolvar::shell::gtk
