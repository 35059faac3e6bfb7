// A process that ends the ordinary way, by returning from main, while its
// detached workers are still busy with requests over TLS or just ending:
// what the program does when its window closes during an update check.
//   varnel_exit_probe URL CA_PEM
// Exits 0 once a request was answered, unless the exit itself goes wrong.

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>

#include "update/http_client.hpp"

namespace {
std::atomic<int> answered{0};
// Outlives main, as the workers may.
const varnel::Url* url = nullptr;
}  // namespace

int main(int argc, char** argv) {
    using namespace varnel;
    if (argc != 3) return 2;
    auto parsed = Url::parse(argv[1]);
    if (!parsed) return 2;
    url = new Url(std::move(*parsed));
    update::testing::set_trust_anchor_file(argv[2]);
    constexpr int k_workers = 4;
    for (int i = 0; i < k_workers; ++i) {
        std::thread([] {
            update::ResponseHandler handler;
            handler.on_head = [](const update::ResponseHead&) { return update::BodyChoice::read; };
            handler.on_body = [](std::span<const std::uint8_t>) { return true; };
            if (update::http_get(*url, {}, {}, handler)) ++answered;
        }).detach();
    }
    // The first answer ends the process; the other workers are mid-request
    // or ending.
    while (answered.load() == 0) std::this_thread::yield();
    return 0;
}
