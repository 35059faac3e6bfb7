// The end-to-end program: the real program plus one facility of the test
// build's own, "e2e". Its "stream" command sends the page's channel one
// message per requested size, all at once and in order, so that the page
// sees large messages (pulled through the channel-data fetch) and small
// ones (run inline) overtake each other and must still read them in order.
//
// On Linux its update client trusts the test CA of the harness's loopback
// update server, a file fixed when the tests are configured (a definition of
// the Linux test program alone). The Windows build keeps the system's store,
// as the product's program does on both; the harness puts the CA there.

#include <string>

#include <nlohmann/json.hpp>

#include "app/program.hpp"
#include "update/http_client.hpp"

namespace {

using varnel::bridge::ArgReader;
using varnel::bridge::CommandCall;

varnel::bridge::CommandResult stream(CommandCall& call) {
    ArgReader args(call);
    auto channel = args.channel("onMessage");
    if (!channel) return std::unexpected(channel.error());
    auto sizes = args.value("sizes");
    if (!sizes) return std::unexpected(sizes.error());
    if (!sizes->is_array()) return varnel::fail("sizes: expected an array");
    char letter = 'a';
    for (const auto& size : *sizes) {
        if (!size.is_number_unsigned()) return varnel::fail("sizes: expected numbers");
        channel->send_json(nlohmann::json(std::string(size.get<std::size_t>(), letter)).dump());
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    }
    return nullptr;
}

}  // namespace

int main() {
#ifdef VARNEL_E2E_TRUST_ANCHOR_FILE
    varnel::update::testing::set_trust_anchor_file(VARNEL_E2E_TRUST_ANCHOR_FILE);
#endif
    varnel::ProgramExtras extras;
    varnel::bridge::Facility e2e;
    e2e.name = "e2e";
    e2e.permission_key = "e2e";
    e2e.commands.emplace("stream", stream);
    extras.facilities.push_back(std::move(e2e));
    return varnel::run_program(std::move(extras));
}
