/*
 * Answers the page's path commands. The rule set is chosen once, when the facility is built, as a
 * table of plain functions, and the handlers do their path work through that table. A handler
 * reads its arguments first, returns the first failure it meets, and otherwise wraps the resulting
 * text or flag as JSON. Only `resolve_directory` and `resolve` ask for real folders, and they do
 * so on each call, so a changed current directory is seen; the other commands work on text alone.
 */
#include <system_error>

#include "bridge/page_scripts.hpp"
#include "bridge/facilities/posix_path.hpp"
#include "bridge/facilities/query_facilities.hpp"
#include "bridge/facilities/windows_path.hpp"
#include "os/os.hpp"
#include "common/json_describe.hpp"

namespace varnel::bridge {

namespace {

using os::KnownFolder;

// `u8string` gives UTF-8 on every host, whatever the native path encoding is, but its characters
// are `char8_t`, so the bytes are copied out as `char`. The size is passed along so that the copy
// doesn't depend on a terminator.
std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Fills only the members the caller left empty, so one folder source can be replaced while the
// others stay with the operating system. After this all four can be called without a check;
// calling an empty `std::function` would throw.
PathFolders with_defaults(PathFolders f) {
    if (!f.known) f.known = os::known_folder;
    if (!f.executable_dir) {
        f.executable_dir = []() -> Result<std::filesystem::path> {
            auto exe = os::executable_path();
            if (!exe) return propagate(exe);
            return exe->parent_path();
        };
    }
    if (!f.temp_dir) f.temp_dir = os::temp_directory;
    if (!f.current_dir) {
        f.current_dir = []() -> Result<std::filesystem::path> {
            // The `error_code` overload reports failure as a value, so a current directory that
            // can't be read becomes a failed Result and not an exception passing through the
            // command handler.
            std::error_code ec;
            auto dir = std::filesystem::current_path(ec);
            if (ec) return fail(os::io_error_text(ec));
            return dir;
        };
    }
    return f;
}

// One set of path rules: the operations every command needs, and what the
// page script tells the page.
struct PathOps {
    // The members are bare function pointers, so an entry can't carry state; a lambda fits only if
    // it captures nothing.
    std::string (*lexical_normal)(std::string_view);
    std::string (*normalize)(std::string_view);
    std::string (*join)(const std::vector<std::string>&);
    std::string (*push)(std::string_view, std::string_view);
    Result<std::string> (*dirname)(std::string_view);
    Result<std::string> (*extname)(std::string_view);
    Result<std::string> (*basename)(std::string_view, std::optional<std::string_view>);
    bool (*is_absolute)(std::string_view);
    std::string (*confine)(std::string_view);
    // What a resolved directory is finally cleaned of (the verbatim prefix
    // on Windows; nothing on POSIX).
    std::string (*finish)(std::string);
    char sep;
    // A view is enough here because both tables point it at string literals, which live as long as
    // the program.
    std::string_view delimiter;
};

// The initializers are matched to `PathOps` by position. Several neighbours have the same type,
// such as `lexical_normal` and `normalize`, so a swapped pair would still compile; keep the order
// in step with the struct.
constexpr PathOps windows_ops{windows_path::lexical_normal,
                              windows_path::normalize,
                              windows_path::join,
                              windows_path::push,
                              windows_path::dirname,
                              windows_path::extname,
                              windows_path::basename,
                              windows_path::is_absolute,
                              windows_path::confine,
                              varnel::windows_path::plain_form,
                              '\\',
                              ";"};
constexpr PathOps posix_ops{posix_path::lexical_normal,
                            posix_path::normalize,
                            posix_path::join,
                            posix_path::push,
                            posix_path::dirname,
                            posix_path::extname,
                            posix_path::basename,
                            posix_path::is_absolute,
                            posix_path::confine,
                            [](std::string path) { return path; },
                            '/',
                            ":"};

// The base directory numbered as the page numbers them, as UTF-8 text; the
// identifier's folders are joined with the host's rules.
Result<std::string> base_directory(std::uint32_t number, const PathFolders& folders, const std::string& identifier,
                                   const PathOps& ops) {
    // A folder the host can't name gives the same "unknown path" error as a number outside the
    // switch, so the page can't tell the two apart.
    const auto known = [&](KnownFolder k) -> Result<std::string> {
        auto dir = folders.known(k);
        if (!dir) return fail("unknown path");
        return utf8(*dir);
    };
    // The identifier becomes one more folder below the known one: under POSIX rules "/home/u/data"
    // and "org.app" give "/home/u/data/org.app".
    const auto app_folder = [&](KnownFolder k) -> Result<std::string> {
        auto dir = known(k);
        if (!dir) return dir;
        return ops.push(*dir, identifier);
    };
    // The numbers are a contract with the page, so a case can't be renumbered on this side alone.
    // Several numbers share one folder, and those without a case, such as 0, 19, 20 and 22, end in
    // the default error.
    switch (number) {
    case 1: return known(KnownFolder::music);
    case 2:
    case 5: return known(KnownFolder::local_app_data);
    case 3:
    case 4: return known(KnownFolder::roaming_app_data);
    case 6: return known(KnownFolder::documents);
    case 7: return known(KnownFolder::downloads);
    case 8: return known(KnownFolder::pictures);
    case 9: return known(KnownFolder::public_share);
    case 10: return known(KnownFolder::videos);
    case 11: {
        auto dir = folders.executable_dir();
        if (!dir) return fail("unknown path");
        return utf8(*dir);
    }
    case 12: {
        auto dir = folders.temp_dir();
        if (!dir) return fail("unknown path");
        return utf8(*dir);
    }
    case 13:
    case 14: return app_folder(KnownFolder::roaming_app_data);
    case 15:
    case 16: return app_folder(KnownFolder::local_app_data);
    // Builds on the result of number 15: the local application folder, then the identifier, then
    // "logs". A failed lookup is returned before anything is appended to it.
    case 17: {
        auto dir = app_folder(KnownFolder::local_app_data);
        if (!dir) return dir;
        return ops.push(*dir, "logs");
    }
    case 18: return known(KnownFolder::desktop);
    case 21: return known(KnownFolder::profile);
    case 23: return known(KnownFolder::templates);
    default: return fail("unknown path");
    }
}

// Reads the whole array or fails: the first element that isn't a string ends the read, and the
// error names the argument's key. An empty array is valid and gives an empty list.
Result<std::vector<std::string>> string_list(const ArgReader& args, std::string_view key) {
    auto value = args.value(key);
    if (!value) return propagate(value);
    if (!value->is_array()) return std::unexpected(args.error(key, invalid_type(*value, "a sequence")));
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) return std::unexpected(args.error(key, invalid_type(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A command over one "path" text.
template <class Fn>
CommandHandler on_path(Fn fn) {
    // `fn` is captured by copy because the handler runs long after `on_path` has returned. It is
    // called only once "path" has been read, so the wrapped functions needn't handle a bad
    // argument.
    return [fn](CommandCall& call) -> Result<Json> {
        auto path = ArgReader(call).string("path");
        if (!path) return propagate(path);
        return fn(call, *path);
    };
}

// Lets the operations that can fail with plain text be returned from a handler: the error passes
// through unchanged, and a success becomes a JSON string.
Result<Json> text_result(Result<std::string> text) {
    if (!text) return propagate(text);
    return Json(std::move(*text));
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains the placeholder isn't
    // expanded again and the loop ends. The placeholder must not be empty, since an empty one
    // matches at every position.
    for (auto pos = text.find(placeholder); pos != std::string::npos; pos = text.find(placeholder, pos + value.size()))
        text.replace(pos, placeholder.size(), value);
}

std::string render_script(const PathOps& ops) {
    std::string script(scripts::path_facility());
    // `dump` produces a quoted and escaped literal, so the inserted text brings its own quotes.
    // For the Windows separator, the single backslash becomes a doubled one between quotes;
    // inserted raw, it would escape whatever follows it in the script.
    replace_all(script, "__VARNEL_TEMPLATE_sep__", Json(std::string(1, ops.sep)).dump());
    replace_all(script, "__VARNEL_TEMPLATE_delimiter__", Json(std::string(ops.delimiter)).dump());
    return script;
}

}  // namespace

PathRules path_rules_for(std::string_view os_name) {
    // The comparison is exact and case-sensitive: "Windows" would select the POSIX rules.
    return os_name == "windows" ? PathRules::windows : PathRules::posix;
}

Facility path_facility(const AppConfig& config, PathFolders folders_in, PathRules rules) {
    // The two handlers that need folders share this one constant copy, which lives as long as
    // either of them does.
    auto folders = std::make_shared<const PathFolders>(with_defaults(std::move(folders_in)));
    // Both tables have static storage, so the handlers can keep this raw pointer after the
    // function returns.
    const PathOps* ops = rules == PathRules::windows ? &windows_ops : &posix_ops;
    Facility f;
    f.name = "path";
    f.permission_key = "core:path";
    f.script = render_script(*ops);

    f.commands.emplace("resolve_directory",
                       [ops, folders, identifier = config.identifier](CommandCall& call) -> Result<Json> {
                           ArgReader args(call);
                           auto number = args.u32("directory");
                           if (!number) return propagate(number);
                           // Two layers: the Result fails on a bad argument, while the optional
                           // inside it is empty when no path was given. In that case the base
                           // directory itself is the answer.
                           auto path = args.optional_string("path");
                           if (!path) return propagate(path);
                           auto base = base_directory(*number, *folders, identifier, *ops);
                           if (!base) return propagate(base);
                           std::string out = std::move(*base);
                           if (*path) {
                               if (*number == 11) {
                                   // The program's folder: the page may only name things below
                                   // it, so its path is made relative before it is appended.
                                   // Appended as text, not pushed: a confined part such as
                                   // "C:" must stay a name, never become a drive.
                                   const std::string inside = ops->confine(**path);
                                   // Under POSIX rules "../data/a.txt" becomes "_up_/data/a.txt".
                                   // A path such as "." is confined to nothing, and the folder is
                                   // then returned without a trailing separator.
                                   if (!inside.empty()) {
                                       // A base that is itself a root already ends in a separator
                                       // and must not get a second one. "/" is tested as well as
                                       // `sep`, which covers a Windows folder written with forward
                                       // slashes.
                                       if (!out.empty() && out.back() != ops->sep && out.back() != '/') out += ops->sep;
                                       out += inside;
                                   }
                               } else {
                                   // The other directories follow the ordinary `push` rules: a
                                   // relative path is appended, and under POSIX rules one that
                                   // starts with "/" replaces the base.
                                   out = ops->push(out, **path);
                               }
                           }
                           return Json(ops->finish(std::move(out)));
                       });
    f.commands.emplace("resolve", [ops, folders](CommandCall& call) -> Result<Json> {
        auto paths = string_list(ArgReader(call), "paths");
        if (!paths) return propagate(paths);
        auto current = folders->current_dir();
        if (!current) return fail("failed to read current dir: " + current.error().message());
        std::string out = utf8(*current);
        // The elements are applied from left to right, so an absolute one restarts the path. Under
        // POSIX rules, from "/w" the list "a", "/b", "..", "c" passes through "/w/a", "/b" and
        // "/b/.." to "/b/../c", and the final normalizing gives "/c". An empty list gives the
        // current directory.
        for (const auto& p : *paths) out = ops->push(out, p);
        return Json(ops->lexical_normal(out));
    });
    f.commands.emplace("join", [ops](CommandCall& call) -> Result<Json> {
        auto paths = string_list(ArgReader(call), "paths");
        if (!paths) return propagate(paths);
        // Unlike `resolve`, this starts from nothing and lets no element replace the earlier ones:
        // under POSIX rules "a" and "/b" give "a/b" here, where `resolve` would answer "/b".
        return Json(ops->join(*paths));
    });
    f.commands.emplace("normalize", on_path([ops](CommandCall&, const std::string& p) -> Result<Json> {
                           return Json(ops->normalize(p));
                       }));
    f.commands.emplace("dirname",
                       on_path([ops](CommandCall&, const std::string& p) { return text_result(ops->dirname(p)); }));
    f.commands.emplace("extname",
                       on_path([ops](CommandCall&, const std::string& p) { return text_result(ops->extname(p)); }));
    f.commands.emplace(
        "basename", on_path([ops](CommandCall& call, const std::string& p) -> Result<Json> {
            auto ext = ArgReader(call).optional_string("ext");
            if (!ext) return propagate(ext);
            // The view points into the string held by `ext`, which stays alive until the call has
            // returned its own copy. An absent "ext" is passed on as `nullopt`, and nothing is
            // cut.
            return text_result(ops->basename(p, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
        }));
    f.commands.emplace("is_absolute", on_path([ops](CommandCall&, const std::string& p) -> Result<Json> {
                           return Json(ops->is_absolute(p));
                       }));
    return f;
}

}  // namespace varnel::bridge
