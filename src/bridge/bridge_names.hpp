/*
 * Fixed strings that the native side and the page must agree on: HTTP header names, script object
 * names, schemes and the command that fetches queued payloads. endpoint.cpp finds its headers and
 * the key field of a message through them.
 */
#pragma once

// Every bridge name a page sees, formed from the bridge prefix "varnel".
// Pages are written against these exact names.

#include <string_view>

namespace varnel::bridge::names {

// The names below are separate literals, so changing this one alone renames none of them.
inline constexpr std::string_view prefix = "varnel";

inline constexpr std::string_view callback_header = "Varnel-Callback";
inline constexpr std::string_view error_header = "Varnel-Error";
inline constexpr std::string_view invoke_key_header = "Varnel-Invoke-Key";
inline constexpr std::string_view response_header = "Varnel-Response";
inline constexpr std::string_view channel_id_header = "Varnel-Channel-Id";

inline constexpr std::string_view internals = "__VARNEL_INTERNALS__";
inline constexpr std::string_view invoke_key_field = "__VARNEL_INVOKE_KEY__";
inline constexpr std::string_view to_ipc_key = "__VARNEL_TO_IPC_KEY__";
inline constexpr std::string_view pattern_object = "__VARNEL_PATTERN__";
inline constexpr std::string_view event_internals = "__VARNEL_EVENT_PLUGIN_INTERNALS__";
inline constexpr std::string_view marker = "isVarnel";
inline constexpr std::string_view drag_region_attribute = "data-varnel-drag-region";

inline constexpr std::string_view channel_facility = "__VARNEL_CHANNEL__";
// Repeats the text of channel_facility, so the two must change together. Bridge::handle_message
// compares commands with this exact string.
inline constexpr std::string_view channel_fetch_command = "plugin:__VARNEL_CHANNEL__|fetch";

inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view app_scheme = "varnel";

inline constexpr std::string_view listeners_object = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view listeners_function = "__internal_unstable_listeners_function_id__";

}  // namespace varnel::bridge::names
