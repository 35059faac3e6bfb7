#pragma once

// A fresh folder for one test, removed with everything in it at the end of
// scope.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace varnel::test_support {

// `length` letters and digits, different on every call (within reason).
inline std::string random_name(std::size_t length) {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard lock(mutex);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += letters[generator() % letters.size()];
    return out;
}

class TempDir {
public:
    // Under the temporary folder as this process first saw it: tests that
    // point TMPDIR elsewhere must not move the folders made after that.
    explicit TempDir(std::string_view prefix = "varnel-test-") : TempDir(first_temp_folder(), prefix) {}

    // A folder named `prefix` and random letters under `base`.
    TempDir(const std::filesystem::path& base, std::string_view prefix) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / (std::string(prefix) + random_name(10));
            // create_directory is false when the folder exists already: the
            // name is someone else's.
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                // Only this user may look inside, as with mkdtemp: tests keep
                // keys in here.
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
                m_path = std::move(candidate);
                return;
            }
            if (ec) break;
        }
        throw std::runtime_error("could not make a test folder in " + base.string());
    }

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

protected:
    struct Adopt {};
    // Takes over a folder the caller has just made.
    TempDir(Adopt, std::filesystem::path made) : m_path(std::move(made)) {}

private:
    static const std::filesystem::path& first_temp_folder() {
        static const std::filesystem::path base = std::filesystem::temp_directory_path();
        return base;
    }

    std::filesystem::path m_path;
};

}  // namespace varnel::test_support
