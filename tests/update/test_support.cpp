// The part of test_support.hpp that is the same on Linux and under Wine.

#include "test_support.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace varnel::update::test {

// A file that cannot be opened reads as an empty string, not as an error. That is why read_lines
// returns nothing for a log that does not exist yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content, and binary mode keeps the bytes exactly as given.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::string base64(std::string_view bytes) {
    // The length libsodium reports includes a terminating zero: 3 bytes need 4 characters plus 1,
    // so out starts with 5 and the resize below drops the last one. Empty input goes from 1 to 0.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The static is built on the first call, so a test process that needs no server starts none.
UpdateServer& UpdateServer::shared() {
    static UpdateServer server(ServerCertificate::valid);
    return server;
}

// Routes add up over the life of the server, and each call writes the full set again. A second
// call for the same path replaces its spec, which matters because tests share one server.
void UpdateServer::route(const std::string& path, nlohmann::json spec) {
    m_routes[path] = std::move(spec);
    // Written aside and renamed, so that the server never reads half a file.
    const auto tmp = m_root / "routes.json.tmp";
    write_file(tmp, m_routes.dump());
    std::filesystem::rename(tmp, m_root / "routes.json");
}

std::string UpdateServer::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(m_port) + std::string(path);
}

std::string UpdateServer::plain_url(std::string_view path) const {
    return "http://localhost:" + std::to_string(m_plain_port) + std::string(path);
}

std::string UpdateServer::proxy_url() const { return "http://127.0.0.1:" + std::to_string(m_proxy_port); }

// Reads the whole log again on each call, so a test that wants only its own requests has to allow
// for earlier ones. A line that is not complete JSON makes parse throw.
std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : read_lines(m_root / "requests.log")) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::string> UpdateServer::proxied_targets() const { return read_lines(m_root / "proxy.log"); }

std::string RefusingPort::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// Encodes the whole key file, comment line included, so decoding it gives text of two lines.
std::string SigningKey::public_key() const { return base64(read_file(m_dir.path() / "key.pub")); }

std::string SigningKey::sign(std::string_view bytes, bool legacy, std::string_view trusted_comment) const {
    return base64(signature_file(bytes, legacy, trusted_comment));
}

}  // namespace varnel::update::test
