// The path facility's text rules (Windows paths on every host): normalise,
// join, push, the name parts, the confinement below the program's folder,
// and the plain form of verbatim paths.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "bridge/facilities/windows_path.hpp"
#include "common/windows_path_rules.hpp"
#include "fuzz_support.hpp"

namespace {

namespace wp = varnel::bridge::windows_path;

// The parts between separators.
std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find_first_of("/\\", start);
        out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::string> paths;
    const int count = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i) paths.push_back(in.ConsumeRandomLengthString(128));
    const std::string ext = in.ConsumeRemainingBytesAsString();
    const std::string& path = paths.front();

    const std::string normal = wp::lexical_normal(path);
    VARNEL_FUZZ_CHECK(wp::lexical_normal(normal) == normal);
    const std::string normalized = wp::normalize(path);
    VARNEL_FUZZ_CHECK(wp::normalize(normalized) == normalized);

    // A confined path never leaves the folder it is appended to (as text, so
    // a first part "C:" stays a name).
    const std::string confined = wp::confine(path);
    VARNEL_FUZZ_CHECK(confined.empty() || (confined.front() != '\\' && confined.front() != '/'));
    for (const auto part : parts(confined)) VARNEL_FUZZ_CHECK(part != "..");

    const std::string joined = wp::join(paths);
    VARNEL_FUZZ_CHECK(!joined.empty());
    VARNEL_FUZZ_CHECK(joined == "." || wp::lexical_normal(joined) == joined);

    std::string pushed = path;
    for (std::size_t i = 1; i < paths.size(); ++i) pushed = wp::push(pushed, paths[i]);
    // An absolute path pushed onto anything replaces it.
    if (paths.size() > 1 && wp::is_absolute(paths.back())) VARNEL_FUZZ_CHECK(pushed == paths.back());

    (void)wp::dirname(path);
    if (auto extension = wp::extname(path)) VARNEL_FUZZ_CHECK(extension->find_first_of("/\\") == std::string::npos);
    if (auto base = wp::basename(path, ext)) VARNEL_FUZZ_CHECK(base->find_first_of("/\\") == std::string::npos);
    (void)wp::basename(path, std::nullopt);
    // A path made plain once stays as it is.
    const std::string plain = varnel::windows_path::plain_form(path);
    VARNEL_FUZZ_CHECK(varnel::windows_path::plain_form(plain) == plain);
    return 0;
}
