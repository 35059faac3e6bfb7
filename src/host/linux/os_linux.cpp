/*
 * Calls getrandom until the caller's whole span is filled or a call fails.
 */
#include "host/os.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace varnel::os {

Result<void> random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("getrandom failed: ") + std::strerror(errno));
        }
        // A call may deliver fewer bytes than asked; the next continues behind them.
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace varnel::os
