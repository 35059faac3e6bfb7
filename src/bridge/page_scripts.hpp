#pragma once

// The page scripts in scripts/*.js, embedded at build time: the bridge
// core's and the facilities'. Placeholders of
// the form __VARNEL_TEMPLATE_<name>__ are replaced by JSON literals when a
// web view's scripts are rendered.

#include <string_view>

namespace varnel::bridge::scripts {

std::string_view marker();
std::string_view send();
std::string_view metadata();
std::string_view freeze_prototype();
std::string_view pattern();
std::string_view ipc();
std::string_view core();
std::string_view event_dispatch();
std::string_view event_facility();
std::string_view path_facility();
std::string_view dialog_facility();

}  // namespace varnel::bridge::scripts
