/*
 * Turns permission grants into per-command rules and answers whether a call may run. Building
 * expands each permission name through the catalogue, following default sets down to single allow
 * or deny permissions, and files one shared entry per grant under the resulting command
 * identifiers. Admission looks up the command, lets a matching deny win, then collects the allow
 * entries that fit the caller's origin and its window or webview. Moving a set, admitting a call
 * and listing commands take the mutex that guards the rules.
 */
#include "config/permission_set.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "config/glob.hpp"

namespace varnel {

// A local context admits only local calls; a remote one also needs the call's URL to match its
// pattern, which is not consulted for a local call.
bool OriginContext::admits(const CallOrigin& origin) const {
    if (std::holds_alternative<Local>(value)) return origin.kind == CallOrigin::Kind::local;
    return origin.kind == CallOrigin::Kind::remote && std::get<Remote>(value).pattern.matches(origin.url);
}

// Written by hand because a mutex cannot be moved: only the rules change hands. Locking the source
// is enough, since nobody else can hold the new object yet.
PermissionSet::PermissionSet(PermissionSet&& other) noexcept {
    std::lock_guard lock(other.m_mutex);
    m_rules = std::move(other.m_rules);
}

PermissionSet& PermissionSet::operator=(PermissionSet&& other) noexcept {
    if (this != &other) {
        // Both mutexes are taken together without deadlock, even if another thread assigns in the
        // opposite direction. The self-check above keeps one mutex from being locked twice.
        std::scoped_lock lock(m_mutex, other.m_mutex);
        m_rules = std::move(other.m_rules);
    }
    return *this;
}

namespace {

// "allow-set-title" -> "set_title". The dialog facility's ask and confirm
// permissions are the one exception: both stand for its "message" command.
std::string command_of(std::string_view facility_key, std::string_view name) {
    std::string command(name);
    std::ranges::replace(command, '-', '_');
    if (facility_key == "dialog" && (command == "ask" || command == "confirm")) return "message";
    return command;
}

// "core:window" -> "window": the facility part of the command identifier.
std::string_view facility_name(std::string_view key) { return key.starts_with("core:") ? key.substr(5) : key; }

struct ResolvedPermission {
    bool allow;
    std::string command_id;
};

class Resolver {
public:
    explicit Resolver(const PermissionCatalogue& catalogue) : m_catalogue(catalogue) {}

    // Appends the permissions behind one identifier to out, calling itself for default sets. On
    // failure out may already hold some results, so the caller must discard it.
    Result<void> resolve(std::string_view identifier, std::vector<ResolvedPermission>& out, int depth = 0) {
        // Stops a default set that leads back to itself from recursing forever.
        if (depth > 8) return fail("permission sets nest too deeply at " + std::string(identifier));
        // "core:default" names the default set of the facility group "core";
        // "core:window:default" and "dialog:default" a facility's default set;
        // "dialog:allow-open" one permission.
        std::string_view key = identifier;
        std::string_view name = "default";
        // Split at the last colon, because keys may contain one: "core:window:default" gives
        // "core:window" and "default". Without a colon the whole text is the key and its default
        // set is meant.
        if (const auto colon = identifier.rfind(':'); colon != std::string_view::npos) {
            key = identifier.substr(0, colon);
            name = identifier.substr(colon + 1);
        }
        const FacilityPermissions* facility = find(key);
        if (facility == nullptr) return fail("unknown permission " + std::string(identifier));
        if (name == "default") {
            for (std::string_view member : facility->default_set) {
                // A member with a colon is already a full identifier, as in the "core" group; a
                // bare "allow-open" in "dialog" becomes "dialog:allow-open".
                const std::string full = member.find(':') != std::string_view::npos
                                             ? std::string(member)
                                             : std::string(key) + ":" + std::string(member);
                if (auto r = resolve(full, out, depth + 1); !r) return r;
            }
            return {};
        }
        const bool allow = name.starts_with("allow-");
        if (!allow && !name.starts_with("deny-")) return fail("unknown permission " + std::string(identifier));
        const std::string command = command_of(key, name.substr(allow ? 6 : 5));
        // Checking against the facility's own commands makes a misspelt permission an error
        // instead of a rule that matches nothing.
        if (std::ranges::find(facility->commands, command) == facility->commands.end()) {
            return fail("unknown permission " + std::string(identifier));
        }
        // "core:window:allow-set-title" ends up as "plugin:window|set_title", the form in which
        // admit expects the command.
        out.push_back({allow, "plugin:" + std::string(facility_name(key)) + "|" + command});
        return {};
    }

private:
    const FacilityPermissions* find(std::string_view key) const {
        auto it = std::ranges::find(m_catalogue.facilities, key, &FacilityPermissions::key);
        return it == m_catalogue.facilities.end() ? nullptr : &*it;
    }

    // Held by reference, so the catalogue must outlive the resolver.
    const PermissionCatalogue& m_catalogue;
};

}  // namespace

// The first permission that does not resolve fails the whole build; no partial set is returned.
Result<PermissionSet> PermissionSet::build(const PermissionCatalogue& catalogue,
                                           const std::vector<PermissionGrant>& grants) {
    PermissionSet set;
    Resolver resolver(catalogue);
    for (const auto& grant : grants) {
        std::vector<ResolvedPermission> resolved;
        for (const auto& permission : grant.permissions) {
            if (auto r = resolver.resolve(permission, resolved); !r) return propagate(r);
        }
        // A command reached through several permissions of one grant still
        // gets one entry for that grant.
        std::set<std::pair<bool, std::string>> seen;
        // One entry serves every command of the grant.
        const auto entry = std::make_shared<const PermissionEntry>(
            PermissionEntry{std::nullopt, grant.windows, grant.webviews, grant.context});
        for (auto& p : resolved) {
            // The key includes the allow flag, so a command both allowed and denied by one grant
            // keeps both rules.
            if (!seen.emplace(p.allow, p.command_id).second) continue;
            auto& rules = set.m_rules[p.command_id];
            (p.allow ? rules.allowed : rules.denied).push_back(entry);
        }
    }
    return set;
}

Result<PermissionSet> PermissionSet::application(const std::vector<FacilityPermissions>& declared) {
    auto catalogue = PermissionCatalogue::shell(declared);
    if (!catalogue) return propagate(catalogue);
    PermissionGrant grant;
    grant.permissions = {"core:default"};
    for (const auto& facility : declared) {
        // Core facilities are skipped because "core:default" already reaches their default sets
        // through the catalogue.
        if (!facility.key.starts_with("core:")) grant.permissions.push_back(facility.key + ":default");
    }
    grant.windows = {"main"};
    grant.context = OriginContext{OriginContext::Local{}};
    return build(*catalogue, {grant});
}

// Returns the allow entries that fit the call, or nothing when it is refused; a returned list is
// never empty.
std::optional<PermissionEntries> PermissionSet::admit(std::string_view command, std::string_view window_label,
                                                      std::string_view webview_label, const CallOrigin& origin) const {
    std::lock_guard lock(m_mutex);
    const auto rules = m_rules.find(command);
    if (rules == m_rules.end()) return std::nullopt;
    for (const auto& entry : rules->second.denied) {
        // A deny entry is tested on origin alone, before any allow entry, so no allow can override
        // it.
        if (entry->context.admits(origin)) return std::nullopt;
    }
    PermissionEntries result;
    for (const auto& entry : rules->second.allowed) {
        if (!entry->context.admits(origin)) continue;
        const auto matches = [](std::string_view label) {
            return [label](const std::string& pattern) { return glob_match(pattern, label); };
        };
        // One matching pattern is enough, on either the webview or the window label.
        if (std::ranges::any_of(entry->webviews, matches(webview_label)) ||
            std::ranges::any_of(entry->windows, matches(window_label))) {
            result.push_back(entry);
        }
    }
    if (result.empty()) return std::nullopt;
    return result;
}

// Lists commands with at least one allow entry, including those that also have a deny entry.
std::vector<std::string> PermissionSet::allowed_commands() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [key, rules] : m_rules)
        if (!rules.allowed.empty()) out.push_back(key);
    std::ranges::sort(out);
    return out;
}

}  // namespace varnel
