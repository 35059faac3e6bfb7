#pragma once

#include <string_view>

namespace varnel::bridge::embedded {

// scripts/dialog.js: the page's alert and confirm through the dialog facility.
std::string_view dialog_script();

}  // namespace varnel::bridge::embedded
