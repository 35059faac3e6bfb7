// The package kind the app facility reports, alone in its file: a program
// of another kind links its own copy of this file built with another
// VARNEL_PACKAGE_KIND, and the library's copy is then never linked in.

#include "bridge/facilities/query_facilities.hpp"

#ifndef VARNEL_PACKAGE_KIND
#error "VARNEL_PACKAGE_KIND must be set by the build"
#endif

namespace varnel::bridge {

std::optional<std::string> build_bundle_type() {
    const std::string_view kind = VARNEL_PACKAGE_KIND;
    if (kind == "unknown") return std::nullopt;
    return std::string(kind);
}

}  // namespace varnel::bridge
