#pragma once

// Errors are values: one message text, exactly as the user or the page will
// see it. Functions that can fail return Result<T>.

#include <expected>
#include <string>
#include <utility>

namespace varnel {

class Error {
public:
    explicit Error(std::string message) : m_message(std::move(message)) {}

    [[nodiscard]] const std::string& message() const noexcept { return m_message; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string m_message;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

// A failed result's error, handed on unchanged: `if (!r) return propagate(r);`.
template <class T>
[[nodiscard]] std::unexpected<Error> propagate(const Result<T>& failed) {
    return std::unexpected(failed.error());
}

}  // namespace varnel
