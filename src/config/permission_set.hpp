#pragma once

// The compiled-in table that decides every page call, and the decision.
//
// Thread safety: admit() may be called from any thread; the tables sit behind
// one lock held for exactly one decision.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "config/url_pattern.hpp"

namespace varnel {

// The kind of page a call comes from, as the invoke endpoint classified it.
struct CallOrigin {
    enum class Kind { local, remote };
    Kind kind = Kind::local;
    std::string url;  // the caller's URL; compared only for remote callers

    [[nodiscard]] static CallOrigin local() { return {Kind::local, {}}; }
    [[nodiscard]] static CallOrigin remote(std::string url) { return {Kind::remote, std::move(url)}; }
};

struct OriginContext {
    struct Local {};
    struct Remote {
        UrlPattern pattern;
    };
    std::variant<Local, Remote> value = Local{};

    [[nodiscard]] bool admits(const CallOrigin& origin) const;
};

struct PermissionEntry {
    std::optional<std::uint64_t> scope_id;
    std::vector<std::string> windows;   // glob patterns of window labels
    std::vector<std::string> webviews;  // glob patterns of web view labels
    OriginContext context;
};

// The entries that admitted one call. They are shared with the set that
// holds them: a call copies no pattern or label.
using PermissionEntries = std::vector<std::shared_ptr<const PermissionEntry>>;

// One grant of the application's capability: which permissions, for which
// windows and web views, from which kind of origin.
struct PermissionGrant {
    std::vector<std::string> permissions;  // e.g. "core:default", "dialog:allow-open"
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    OriginContext context;
};

// One facility's named permissions and default set. Only the build of the
// permission set reads it.
struct FacilityPermissions {
    std::string key;  // "core:window", "dialog", ...
    std::vector<std::string> commands;
    std::vector<std::string> default_set;  // permission names or other sets ("core:window:default")

    // What a facility's code declares: its commands, each one's "allow-"
    // permission in the default set.
    [[nodiscard]] static FacilityPermissions declared(std::string key, std::vector<std::string> commands);
};

struct PermissionCatalogue {
    std::vector<FacilityPermissions> facilities;

    // The shell's catalogue: the facilities' own declarations, merged with
    // what no facility declares (commands the shell knows but does not
    // implement, the dialog's ask and confirm, tray and log), and "core",
    // the group of every "core:" facility's default set. Fails when two
    // facilities declare one key, or when a command a facility implements
    // is also listed as not implemented.
    [[nodiscard]] static Result<PermissionCatalogue> shell(const std::vector<FacilityPermissions>& declared);
};

class PermissionSet {
public:
    PermissionSet() = default;
    PermissionSet(const PermissionSet&) = delete;
    PermissionSet& operator=(const PermissionSet&) = delete;
    PermissionSet(PermissionSet&& other) noexcept;
    PermissionSet& operator=(PermissionSet&& other) noexcept;

    // Resolves grants against the catalogue into the allowed table. Fails
    // when a grant names a permission the catalogue does not have.
    [[nodiscard]] static Result<PermissionSet> build(const PermissionCatalogue& catalogue,
                                                     const std::vector<PermissionGrant>& grants);

    // This application's table: the default sets of "core" and of every
    // other facility in `declared` (the shell's dialog, process and
    // updater, and whatever a build adds), for the window "main" and local
    // origins. Fails as PermissionCatalogue::shell() does, and when a
    // default set names a command that nothing declares.
    [[nodiscard]] static Result<PermissionSet> application(const std::vector<FacilityPermissions>& declared);

    // The matching entries (non-empty) when the call is permitted, nothing
    // when it is refused.
    [[nodiscard]] std::optional<PermissionEntries> admit(std::string_view command, std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin) const;

    // In ascending order.
    [[nodiscard]] std::vector<std::string> allowed_commands() const;

private:
    // Every page call looks its identifier up here: one hash of the view and
    // one node, where an ordered map cost a cold node and a cold key per
    // step of its descent.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    struct Rules {
        PermissionEntries allowed;
        PermissionEntries denied;
    };
    using Table = std::unordered_map<std::string, Rules, Hash, std::equal_to<>>;
    mutable std::mutex m_mutex;
    Table m_rules;
};

}  // namespace varnel
