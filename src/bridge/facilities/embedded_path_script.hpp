#pragma once

#include <string_view>

namespace varnel::bridge::embedded {

// scripts/path.js: the path facility's "sep" and "delimiter" for the page.
std::string_view path_script();

}  // namespace varnel::bridge::embedded
