// AssetPath and the text helpers behind it: request paths as pages write
// them, percent-encoded or not, valid UTF-8 or not.

#include <string>

#include "assets/asset_path.hpp"
#include "common/utf8.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string path = to_asset_path(text);
    // A key: rooted, "/" only, no empty or "." parts; the rules applied
    // again change nothing. A Windows prefix ("\\\\server\\share") is kept
    // as it is and so matches no stored file, which all start with "/".
    VARNEL_FUZZ_CHECK(to_asset_path(path) == path);
    if (!path.starts_with("\\\\")) {
        VARNEL_FUZZ_CHECK(path.starts_with('/'));
        VARNEL_FUZZ_CHECK(path.find('\\') == std::string::npos);
        VARNEL_FUZZ_CHECK(path == "/" || path.find("//") == std::string::npos);
        VARNEL_FUZZ_CHECK(path.find("/./") == std::string::npos && !path.ends_with("/."));
    }

    const std::string decoded = percent_decode_lossy(text);
    VARNEL_FUZZ_CHECK(fuzz::valid_utf8(decoded));
    // Without a "%" there is nothing to decode, only bytes to repair.
    if (text.find('%') == std::string_view::npos) VARNEL_FUZZ_CHECK(decoded == utf8_lossy(text));

    const std::string repaired = utf8_lossy(text);
    VARNEL_FUZZ_CHECK(fuzz::valid_utf8(repaired));
    VARNEL_FUZZ_CHECK(utf8_lossy(repaired) == repaired);
    if (fuzz::valid_utf8(text)) VARNEL_FUZZ_CHECK(repaired == text);
    return 0;
}
