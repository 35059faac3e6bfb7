#pragma once

// The stand-in's way to a real page engine: one WebSocket connection from
// this process to a headless Chromium that the test harness started, over
// which the browser's DevTools protocol is spoken.
//
// VARNEL_STANDIN_DEVTOOLS holds the browser's endpoint, as Chromium writes
// it into DevToolsActivePort: ws://127.0.0.1:PORT/devtools/browser/ID.
// Without it the stand-in plays its scripted page instead.
//
// Commands go out from the UI thread; one reader thread takes the answers
// and events off the socket and posts each to the UI thread, where the
// replies and the session's event sink run. Nothing here ever runs a
// caller's code on the reader thread.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin::devtools {

using json = nlohmann::json;

// Whether the harness named a browser.
bool enabled();

// `error` is empty on success, the browser's message (or why the command
// never reached it) otherwise. UI thread.
using Reply = std::function<void(const json& result, const std::string& error)>;
using EventSink = std::function<void(const std::string& method, const json& params)>;

// Sends one command to the browser (`session` empty) or to an attached
// target's session. The reply, if given, runs later on the UI thread, never
// inside this call. UI thread; connects on first use.
void send(const std::string& session, const std::string& method, json params, Reply reply = {});

// Events of `session` go to `sink` until unsubscribed. UI thread.
void subscribe(const std::string& session, EventSink sink);
void unsubscribe(const std::string& session);

// At process exit: closes the targets this process made, without waiting
// for an answer, so that a page does not outlive its program.
void close_targets_at_exit();

}  // namespace standin::devtools
