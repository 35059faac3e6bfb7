/*
 * Holds the decisions of the runtime search and leaves the registry, environment and DLL loading
 * to callbacks passed in. search_settings reads variables and policies through two readers and
 * merges them into one SearchSettings. Its channel order and elevated flag then go to
 * choose_runtime, which filters and ranks the registered folders and offers them one by one to an
 * open callback until one succeeds. The remaining functions turn versions, channels and folders
 * into text and back. Nothing is kept between calls, so each result depends on the arguments and
 * on what the callbacks answer.
 */
#include "host/win/webview2_search.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace varnel::host::win {

namespace {

// The position carries meaning twice: it is the digit that names the channel in a release channel
// list, and it is the default search order. channel_order relies on both, so reordering this array
// changes how existing settings are read.
constexpr std::array k_all_channels{Channel::stable, Channel::beta, Channel::dev, Channel::canary};

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Bytes outside A to Z pass through, so multi-byte UTF-8 characters stay intact and the locale has
// no influence.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A value given as the variable's text, or nothing for unset and empty.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The list only selects channels; the order in which it names them is ignored and duplicates
// collapse. "2,0" gives stable, dev, or dev, stable when least_stable_first is set. The result is
// never empty.
std::vector<Channel> channel_order(const std::optional<std::string>& release_channels, bool least_stable_first) {
    std::array<bool, k_all_channels.size()> wanted{};
    const std::string_view list = release_channels ? trim_blanks(*release_channels) : std::string_view();
    if (list.empty()) {
        wanted.fill(true);
    } else {
        std::size_t start = 0;
        // The bound includes size() so that the empty entry after a trailing comma is still read.
        // The last entry sets start to size() + 1, which ends the loop.
        while (start <= list.size()) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string_view entry = trim_blanks(list.substr(start, comma - start));
            // An entry other than a single digit 0 to 3 keeps index 0 and so selects stable: "1,"
            // selects beta and, through its empty second entry, stable.
            std::size_t index = 0;
            if (entry.size() == 1 && entry[0] >= '0' && entry[0] <= '3')
                index = static_cast<std::size_t>(entry[0] - '0');
            wanted[index] = true;
            start = comma + 1;
        }
    }
    std::vector<Channel> order;
    for (std::size_t i = 0; i < k_all_channels.size(); ++i) {
        if (wanted[i]) order.push_back(k_all_channels[i]);
    }
    if (least_stable_first) std::ranges::reverse(order);
    return order;
}

// Lower is preferred. A channel that is not in the list gets channels.size(), which choose_runtime
// takes as "not wanted".
std::size_t rank_of(std::span<const Channel> channels, Channel channel) {
    return static_cast<std::size_t>(std::ranges::find(channels, channel) - channels.begin());
}

}  // namespace

// Accepts the dotted form only, with every part present: "120.0.2210.55" parses, while
// "120.0.2210" fails for want of the last dot.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
    RuntimeVersion version;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < version.parts.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        // For an unsigned number from_chars takes no sign and no blank, and
        // an empty part or one past 32 bits is an error.
        const auto [next, error] = std::from_chars(at, end, version.parts[i]);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    // Leftover text is refused, so "120.0.2210.55 beta", as version_text writes it, does not parse
    // back.
    if (at != end) return std::nullopt;
    return version;
}

std::string to_string(const RuntimeVersion& version) {
    std::string out;
    for (std::size_t i = 0; i < version.parts.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(version.parts[i]);
    }
    return out;
}

// registered_folder appends this text to its registry path as the key name, so the braces are part
// of it.
std::string_view client_guid(Channel channel) {
    switch (channel) {
    case Channel::stable: return "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    case Channel::beta: return "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
    case Channel::dev: return "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
    case Channel::canary: return "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
    }
    return {};
}

std::string_view channel_name(Channel channel) {
    switch (channel) {
    case Channel::stable: return "stable";
    case Channel::beta: return "beta";
    case Channel::dev: return "dev";
    case Channel::canary: return "canary";
    }
    return {};
}

std::string version_text(const RuntimeVersion& version, Channel channel) {
    std::string out = to_string(version);
    if (channel != Channel::stable) {
        out += ' ';
        out += channel_name(channel);
    }
    return out;
}

std::string_view location_name(RegistryLocation location) {
    switch (location) {
    case RegistryLocation::machine_32bit_view: return "per machine";
    case RegistryLocation::machine_64bit_view: return "per machine (64-bit registry view)";
    case RegistryLocation::user: return "per user";
    }
    return {};
}

std::string_view policy_root_name(PolicyRoot root) {
    switch (root) {
    case PolicyRoot::machine: return "HKLM";
    case PolicyRoot::user: return "HKCU";
    }
    return {};
}

// For each setting the variable is asked first and a policy only when it gives nothing. An
// elevated process reads no variables and no per-user policies, so its settings come from the
// machine policies alone.
SearchSettings search_settings(const VariableReader& variable, const PolicyReader& policy,
                               const ProcessIdentity& process) {
    // A variable's text, or nothing where the process reads none.
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
        if (process.elevated) return std::nullopt;
        return non_empty(variable(name));
    };
    struct Found {
        PolicyValue value;
        std::string origin;
    };
    // The first policy value set for this program, with where it was read.
    // An empty text counts as unset, as it does for the variables; a value
    // of a type the setting does not take (the reader's variant) as well.
    const auto lookup = [&](std::string_view setting, bool any_program, bool numbers) -> std::optional<Found> {
        // Most specific name first. The views point into `process`, which outlives each lookup.
        std::vector<std::string_view> names;
        if (process.app_user_model_id && !process.app_user_model_id->empty())
            names.push_back(*process.app_user_model_id);
        if (!process.exe_name.empty()) names.push_back(process.exe_name);
        if (any_program) names.push_back("*");
        std::vector<PolicyRoot> roots{PolicyRoot::machine};
        if (!process.elevated) roots.push_back(PolicyRoot::user);
        // The root outweighs the name: a "*" value under HKLM is taken before one for this very
        // program under HKCU.
        for (const PolicyRoot root : roots) {
            for (const std::string_view name : names) {
                auto value = policy(root, setting, name);
                if (!value) continue;
                if (const auto* text = std::get_if<std::string>(&*value); text && text->empty()) continue;
                // Callers that go through text_policy take the text out with std::get, which would
                // throw on a number; this skip is what lets them do so.
                if (!numbers && std::holds_alternative<std::uint32_t>(*value)) continue;
                // The origin ends up in error messages. Its key path repeats the one read_policy
                // opens, so the two have to change together.
                return Found{std::move(*value), "the policy " + std::string(policy_root_name(root)) +
                                                    "\\Software\\Policies\\Microsoft\\Edge\\WebView2\\" +
                                                    std::string(setting) + " (value " + std::string(name) + ")"};
            }
        }
        return std::nullopt;
    };
    const auto text_policy = [&](std::string_view setting, bool any_program) -> std::optional<Found> {
        return lookup(setting, any_program, false);
    };

    SearchSettings settings;
    // Once a folder is set, find_client_runtime opens that one and does not look at the registered
    // installs.
    if (auto folder = env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")) {
        settings.browser_folder = std::move(folder);
        settings.browser_folder_origin = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
    } else if (auto found = text_policy("BrowserExecutableFolder", true)) {
        settings.browser_folder = std::get<std::string>(found->value);
        settings.browser_folder_origin = std::move(found->origin);
    }
    settings.user_data_folder = env("WEBVIEW2_USER_DATA_FOLDER");
    if (!settings.user_data_folder) {
        // Unlike the other policies here, this one is not read from a "*" value: it has to name
        // the program.
        if (auto found = text_policy("UserDataFolder", false))
            settings.user_data_folder = std::get<std::string>(found->value);
    }

    // The newer variable decides when it is there; the older one was its
    // name until the 1.0.2478 SDK. A value set decides even when it is not
    // a number: only 1 reverses the order.
    bool least_stable_first = false;
    std::optional<std::string> search_kind = env("WEBVIEW2_CHANNEL_SEARCH_KIND");
    if (!search_kind) search_kind = env("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
    if (search_kind) {
        // Blanks around the digit are tolerated, but the comparison is of text: " 1 " reverses the
        // order, "01" does not.
        least_stable_first = trim_blanks(*search_kind) == "1";
    } else if (auto found = lookup("ChannelSearchKind", true, true)) {
        const auto* number = std::get_if<std::uint32_t>(&found->value);
        least_stable_first = number ? *number == 1 : trim_blanks(std::get<std::string>(found->value)) == "1";
    }
    std::optional<std::string> release_channels = env("WEBVIEW2_RELEASE_CHANNELS");
    // A REG_DWORD is skipped here, even for a single channel; without another value, all channels
    // are searched.
    if (!release_channels) {
        if (auto found = text_policy("ReleaseChannels", true)) release_channels = std::get<std::string>(found->value);
    }
    settings.channels = channel_order(release_channels, least_stable_first);
    settings.elevated = process.elevated;

    // The variable's text is not stored, since the runtime applies it by itself. Being set, it
    // merely keeps the policy's arguments out.
    if (!env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")) {
        if (auto found = text_policy("AdditionalBrowserArguments", true))
            settings.additional_browser_arguments = std::get<std::string>(found->value);
    }
    return settings;
}

std::string browser_arguments_with(std::string_view own, const SearchSettings& settings) {
    std::string out(own);
    if (settings.additional_browser_arguments) {
        if (!out.empty()) out += ' ';
        out += *settings.additional_browser_arguments;
    }
    return out;
}

// Absolute folders are returned unchanged; others are placed under the program's folder, not the
// current one: "runtime" with "C:\App\" becomes "C:\App\runtime". Parts such as ".." are not
// resolved.
std::string resolve_browser_folder(std::string_view folder, std::string_view program_folder) {
    const bool drive = folder.size() >= 3 && folder[1] == ':' && is_separator(folder[2]) &&
                       ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
    const bool rooted = !folder.empty() && is_separator(folder[0]);  // also UNC
    if (drive || rooted) return std::string(folder);
    std::string out(program_folder);
    while (!out.empty() && is_separator(out.back())) out.pop_back();
    out += '\\';
    out += folder;
    return out;
}

// Matches whole folder names, in either case and with either separator. The added backslash lets a
// path that ends in "Edge\Application" match, while "EdgeWebView\Application" does not, as "edge"
// must be followed by a separator.
bool is_edge_browser_folder(std::string_view folder) {
    std::string normal = lower_ascii(folder);
    std::ranges::replace(normal, '/', '\\');
    normal += '\\';
    return normal.find("\\edge\\application\\") != std::string::npos;
}

// For "C:\Runtime\" and "x64" this gives "C:\Runtime\EBWebView\x64\EmbeddedBrowserWebView.dll".
// Nothing is checked on disk; callers do that.
std::string client_dll_path(std::string_view folder, std::string_view arch) {
    std::string out(folder);
    while (!out.empty() && is_separator(out.back())) out.pop_back();
    out += "\\EBWebView\\";
    out += arch;
    out += "\\EmbeddedBrowserWebView.dll";
    return out;
}

// Only the last path component counts. A folder with a trailing separator has an empty one and so
// yields no version.
std::optional<RuntimeVersion> version_of_folder(std::string_view folder) {
    const std::size_t last = folder.find_last_of("\\/");
    const std::string_view name = last == std::string_view::npos ? folder : folder.substr(last + 1);
    return parse_runtime_version(name);
}

// Rejected registrations and failed openings each leave a text in `problems`, reported only if no
// candidate opens. `open` may have lasting effects, such as loading a DLL, so it is called in
// order of preference and not again after a success.
Result<Candidate> choose_runtime(std::span<const Registration> registered, std::span<const Channel> channels,
                                 bool elevated, const std::function<Result<void>(const Candidate&)>& open) {
    std::vector<Candidate> candidates;
    std::vector<std::string> problems;
    // Tells "not found" from "not usable". It is set before the version checks, so a runtime that
    // is merely too old counts as found.
    bool any = false;
    for (const Registration& entry : registered) {
        // Skipped without a problem text: if only unwanted channels are registered, the error is
        // "not found".
        if (entry.folder.empty() || rank_of(channels, entry.channel) == channels.size()) continue;
        any = true;
        const std::string where =
            std::string(location_name(entry.location)) + ", " + std::string(channel_name(entry.channel)) + " channel";
        const auto version = version_of_folder(entry.folder);
        if (!version) {
            problems.push_back("the folder registered " + where + ", " + entry.folder + ", does not end in a version");
            continue;
        }
        if (*version < k_minimum_runtime) {
            problems.push_back("the runtime registered " + where + " is version " + to_string(*version) +
                               ", older than " + to_string(k_minimum_runtime));
            continue;
        }
        // The first entry is kept, along with its location. Folders are compared as exact text, so
        // two spellings of one folder are both tried.
        const bool seen = std::ranges::any_of(
            candidates, [&](const Candidate& c) { return c.channel == entry.channel && c.folder == entry.folder; });
        // Both registry views are the same key on 32-bit Windows.
        if (!seen) candidates.push_back(Candidate{entry.channel, entry.location, entry.folder, *version});
    }
    if (!any) return fail("WebView2 runtime not found: no runtime is registered for this machine or this user");

    const auto per_user = [](const Candidate& c) { return c.location == RegistryLocation::user; };
    // Unelevated, the channel decides first, then per machine before per user, then the newer
    // version: a stable 119 per machine precedes a stable 121 per user. Elevated, every
    // per-machine candidate precedes every per-user one, even when the user's is of a preferred
    // channel.
    std::ranges::stable_sort(candidates, [&](const Candidate& a, const Candidate& b) {
        if (elevated && per_user(a) != per_user(b)) return per_user(b);
        const std::size_t rank_a = rank_of(channels, a.channel), rank_b = rank_of(channels, b.channel);
        if (rank_a != rank_b) return rank_a < rank_b;
        if (per_user(a) != per_user(b)) return per_user(b);
        if (a.version != b.version) return a.version > b.version;
        return a.location < b.location;
    });
    // A failed opening is not final: a damaged install is noted and the next candidate gets its
    // turn.
    for (const Candidate& candidate : candidates) {
        auto opened = open(candidate);
        if (opened) return candidate;
        problems.push_back(opened.error().message());
    }
    // There is at least one problem to list here, as each counted registration was rejected,
    // failed to open or repeated one that failed. Version rejections come first, then opening
    // failures in the order tried.
    std::string message = "WebView2 runtime found but not usable: ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) message += "; ";
        message += problems[i];
    }
    return fail(std::move(message));
}

}  // namespace varnel::host::win
