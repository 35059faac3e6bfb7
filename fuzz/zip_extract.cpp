// ZIP extraction of an update archive into a fresh folder each time; after
// it, nothing may exist outside that folder and no link may exist at all.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.hpp"
#include "update/zip_extract.hpp"

namespace {

namespace fs = std::filesystem;

// One folder per fuzzing process: box/out receives the archive, and box is
// then checked for anything beside out.
const fs::path& base() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("varnel-fuzz-zip-" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(base(), ignored);
        });
        return p;
    }();
    return path;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path box = base() / "box";
    const fs::path out = box / "out";
    fs::remove_all(box);
    fs::create_directories(out);

    // Success or failure, the rule is the same: a refused archive may leave
    // some entries written, but only inside the folder.
    (void)varnel::update::extract_zip({data, size}, out);

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base(), fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path == box || path == out) continue;
        VARNEL_FUZZ_CHECK(inside(path, out));
        VARNEL_FUZZ_CHECK(!it->is_symlink());
    }
    fs::remove_all(box);
    return 0;
}
