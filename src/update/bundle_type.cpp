// The package kind this program reports, alone in its file: a program of
// another kind links its own copy of this file built with another
// VARNEL_BUNDLE_TYPE, and the library's copy is then never linked in.

#include "update/update_checker.hpp"

#ifndef VARNEL_BUNDLE_TYPE
#error "VARNEL_BUNDLE_TYPE must name the package kind (nsis, msi or unknown)"
#endif

namespace varnel::update {

namespace {

// The release command reads the kind from the program file, so that it
// packs each build only into the installer of its kind: a copy whose kind
// and installer differ would be updated by the other installer, and two
// installers would then manage one folder. Kept although nothing here
// reads it.
[[gnu::used]] constexpr char k_package_kind_mark[] = "varnel-package-kind:" VARNEL_BUNDLE_TYPE ";";

}  // namespace

BundleType build_bundle_type() noexcept {
    constexpr std::string_view kind = VARNEL_BUNDLE_TYPE;
    if (kind == "nsis") return BundleType::nsis;
    if (kind == "msi") return BundleType::msi;
    return BundleType::unknown;
}

}  // namespace varnel::update
