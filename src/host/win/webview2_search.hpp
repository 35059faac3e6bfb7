#pragma once

// Finding the installed WebView2 runtime without Microsoft's loader DLL: the
// decisions that are only text and numbers (version strings, which
// registration wins, where the runtime's client DLL lies, what the WEBVIEW2_*
// environment variables and the administrators' policies ask for). No
// Windows header here, so each rule is tested on its own, on any system;
// webview2_loader.cpp feeds it the registry and the disk.
//
// Paths are UTF-8 text in Windows form (backslashes).
//
// How the runtime records itself: the Evergreen installer writes the full
// path of its versioned folder, ".../Application/131.0.2903.146", as the
// REG_SZ value EBWebView under
// Software\Microsoft\EdgeUpdate\ClientState\{client GUID of the channel},
// per machine (HKLM, 32-bit registry view on 64-bit Windows) or, since the
// 2021 installer, per user (HKCU). The client DLL is
// <folder>\EBWebView\<arch>\EmbeddedBrowserWebView.dll, and its export
// CreateWebViewEnvironmentWithOptionsInternal creates the environment.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace varnel::host::win {

// Four numbers, as in "131.0.2903.146"; compared part by part.
struct RuntimeVersion {
    std::array<std::uint32_t, 4> parts{};

    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// Exactly four dot-separated decimal numbers, each fitting 32 bits; no sign,
// blank, suffix or empty part.
[[nodiscard]] std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);
[[nodiscard]] std::string to_string(const RuntimeVersion& version);

// The oldest runtime the host's interfaces exist in (the one the 1.0.622
// SDK requires). Older registrations are passed over.
inline constexpr RuntimeVersion k_minimum_runtime{{86, 0, 616, 0}};

// Release channels of the runtime, most stable first. The Edge browser's own
// stable channel is not one of them: WebView2 may not use it.
enum class Channel { stable, beta, dev, canary };

// "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" for stable, and so on.
[[nodiscard]] std::string_view client_guid(Channel channel);
// "stable", "beta", "dev", "canary".
[[nodiscard]] std::string_view channel_name(Channel channel);

// The version text reported for a runtime: the version, and for a preview
// channel a blank and the channel's name ("120.0.2210.91 beta").
[[nodiscard]] std::string version_text(const RuntimeVersion& version, Channel channel);

// Where a registration was read. Also the order in which equal versions are
// preferred: per machine before per user, as Microsoft's loader does.
enum class RegistryLocation { machine_32bit_view, machine_64bit_view, user };
[[nodiscard]] std::string_view location_name(RegistryLocation location);

// Where an administrator's policy for WebView2 applications is read: the
// key Software\Policies\Microsoft\Edge\WebView2\<setting> per machine
// (HKLM) or per user (HKCU). Policy keys are not redirected between the
// 32-bit and the 64-bit registry view.
enum class PolicyRoot { machine, user };
[[nodiscard]] std::string_view policy_root_name(PolicyRoot root);  // "HKLM", "HKCU"

// One policy value as stored: text (REG_SZ, or REG_EXPAND_SZ with its
// variables expanded) or a number (REG_DWORD).
using PolicyValue = std::variant<std::string, std::uint32_t>;

// Reads the value `name` of the policy key of `setting` under `root`;
// nothing when the key or the value is absent or of another type.
using PolicyReader =
    std::function<std::optional<PolicyValue>(PolicyRoot root, std::string_view setting, std::string_view name)>;
// Reads an environment variable; nothing when it is unset.
using VariableReader = std::function<std::optional<std::string>(std::string_view name)>;

// What the policies are looked up for.
struct ProcessIdentity {
    std::optional<std::string> app_user_model_id;  // the process's AppUserModelID, if it has one
    std::string exe_name;                          // the program's file name, "varnel.exe"
    bool elevated = true;
};

// What the WEBVIEW2_* environment variables and the administrators'
// policies ask of the loader.
struct SearchSettings {
    std::optional<std::string> browser_folder;    // a fixed-version runtime's folder, as given
    std::string browser_folder_origin;            // which variable or policy named it, for messages
    std::optional<std::string> user_data_folder;  // replaces the caller's
    std::vector<Channel> channels;                // the channels searched, in order
    // Appended to the browser arguments the environment options carry.
    std::optional<std::string> additional_browser_arguments;
    // Whether the process is elevated: its runtime search then puts every
    // per-machine install first (choose_runtime).
    bool elevated = true;
};

// Reads the settings. An environment variable wins over the policy of the
// same setting; an empty value of either counts as unset.
// - WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, policy BrowserExecutableFolder: use
//   this runtime folder instead of an installed runtime;
// - WEBVIEW2_USER_DATA_FOLDER, policy UserDataFolder: the user data folder;
// - WEBVIEW2_RELEASE_CHANNELS, policy ReleaseChannels: comma-separated
//   channels to search, 0 stable, 1 beta, 2 dev, 3 canary; an entry that is
//   none of these counts as stable;
// - WEBVIEW2_CHANNEL_SEARCH_KIND=1, where that is unset the older
//   WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1, where both are unset policy
//   ChannelSearchKind 1 (a number, or text): least stable channel first;
//   any other value keeps the most stable first;
// - policy AdditionalBrowserArguments: appended to the options' arguments.
//   WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS is not read here: the runtime reads
//   it itself, and then it also stands in for the policy.
// A policy is looked up per machine, then per user; in each, under the
// value named as the process's AppUserModelID, then its exe name, then "*",
// the first value set wins. "*" does not count for UserDataFolder: one
// folder shared by every application would mix their profiles.
// An elevated process reads no variable and no per-user policy: any user
// can set those, and a folder named there would put that user's DLL into
// the elevated process (the runtime itself ignores them for elevated hosts
// from version 150 on).
[[nodiscard]] SearchSettings search_settings(const VariableReader& variable, const PolicyReader& policy,
                                             const ProcessIdentity& process);

// The options' browser arguments: `own`, then the settings' additional ones.
[[nodiscard]] std::string browser_arguments_with(std::string_view own, const SearchSettings& settings);

// The folder of a fixed-version runtime: a drive path ("C:\x"), a UNC path
// ("\\server\x") or a rooted one ("\x") as it is; anything else relative to
// the program's folder.
[[nodiscard]] std::string resolve_browser_folder(std::string_view folder, std::string_view program_folder);

// True for a folder of the Edge browser (one inside "\Edge\Application\",
// any letter case), which WebView2 refuses to run from.
[[nodiscard]] bool is_edge_browser_folder(std::string_view folder);

// "<folder>\EBWebView\<arch>\EmbeddedBrowserWebView.dll".
[[nodiscard]] std::string client_dll_path(std::string_view folder, std::string_view arch);

// The version a registered folder names: its last component. Nothing when
// that is empty (a trailing backslash) or not a version.
[[nodiscard]] std::optional<RuntimeVersion> version_of_folder(std::string_view folder);

// One EBWebView value as read from the registry.
struct Registration {
    Channel channel;
    RegistryLocation location;
    std::string folder;
};

// A registration whose folder names a version new enough.
struct Candidate {
    Channel channel;
    RegistryLocation location;
    std::string folder;
    RuntimeVersion version;
};

// Picks the runtime to load. Channels come in `channels` order (one not
// listed is not searched); within a channel a per-machine runtime comes
// before a per-user one, as Microsoft's loader orders them, then the newest
// version wins, then RegistryLocation order. For an `elevated` process every
// per-machine runtime, of any channel, comes before any per-user one: a
// per-user registration is written by the ordinary user, who could claim
// any version for a folder of their own and so put their DLL into the
// elevated process. Each candidate is handed to
// `open` in turn (which loads its client DLL); the first it accepts is the
// answer, and a refused one (its DLL missing, or without the entry point)
// passes to the next, so a stale registration never hides a good one.
//
// Empty values are not registrations (that is how an uninstalled runtime
// looks). The error says which case it is: "WebView2 runtime not found: ..."
// when nothing is registered, "WebView2 runtime found but not usable: ..."
// with every reason when something is registered but none of it serves.
[[nodiscard]] Result<Candidate> choose_runtime(std::span<const Registration> registered,
                                               std::span<const Channel> channels, bool elevated,
                                               const std::function<Result<void>(const Candidate&)>& open);

}  // namespace varnel::host::win
