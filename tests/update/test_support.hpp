#pragma once

// Real peers for the update client's tests: a loopback HTTPS update server
// with a CA made by openssl at test time, minisign key pairs and signatures
// made by the minisign tool, ZIP archives made by Python's zipfile.
//
// test_support.cpp holds what every build shares; test_support_posix.cpp
// starts the peers on Linux, wine_support.cpp reaches them from the cross
// build under Wine (see wine_support.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace varnel::update::test {

// A fresh folder, removed with everything in it at the end of scope. Under
// Wine a Unix path ending in "/", which the server on the Linux side can
// open as given.
class TempDir : public test_support::TempDir {
public:
    TempDir();
};

// Runs a program (searched in PATH) and returns its exit status.
int run(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);
// The non-empty lines of a file; none when it does not exist.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// The certificate a server presents: valid for "localhost" and signed by
// the shared server's CA, or with one fault.
enum class ServerCertificate { valid, expired, self_signed };

// One server per test process, started on first use and stopped at exit.
// Its CA becomes the client's trust anchor while the server runs.
class UpdateServer {
public:
    static UpdateServer& shared();
    // A server of its own that presents a faulty certificate; the shared
    // server (started first if needed) stays the client's trust anchor.
    static std::unique_ptr<UpdateServer> with_certificate(ServerCertificate certificate);

    // Serves `spec` (see update_server.py) at `path` (with its query).
    void route(const std::string& path, nlohmann::json spec);
    // "https://HOST:PORT" + path; the certificate names only "localhost".
    [[nodiscard]] std::string url(std::string_view path, std::string_view host = "localhost") const;
    // "http://localhost:PORT" + path: the same routes without TLS.
    [[nodiscard]] std::string plain_url(std::string_view path) const;
    [[nodiscard]] std::string proxy_url() const;
    // Requests received so far, oldest first: {"path": ..., "headers": [[k, v], ...],
    // "scheme": "https" or "http"}.
    [[nodiscard]] std::vector<nlohmann::json> requests() const;
    [[nodiscard]] std::vector<std::string> proxied_targets() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return m_dir.path(); }

    ~UpdateServer();

private:
    explicit UpdateServer(ServerCertificate certificate);

    TempDir m_dir;
    // Where the server reads its routes and logs each request: m_dir, or
    // under Wine the folder of the server that the fixture started.
    std::filesystem::path m_root;
    bool m_trust_anchor = false;
    nlohmann::json m_routes = nlohmann::json::object();
    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    int m_plain_port = 0;
    int m_proxy_port = 0;
};

// A URL on which nothing listens: a bound socket that never listens, held
// for the life of the object, so the connection is refused.
class RefusingPort {
public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort();
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    int m_socket = -1;
    int m_port = 0;
};

// A minisign key pair made by the minisign tool.
class SigningKey {
public:
    SigningKey();
    // Base64 of the public-key file, as the configuration carries it.
    [[nodiscard]] std::string public_key() const;
    // Base64 of the signature file for `bytes`; "ED" unless `legacy`.
    [[nodiscard]] std::string sign(std::string_view bytes, bool legacy = false,
                                   std::string_view trusted_comment = "timestamp:1 file:pkg") const;
    // The raw signature file text, for tests that edit it.
    [[nodiscard]] std::string signature_file(std::string_view bytes, bool legacy = false,
                                             std::string_view trusted_comment = "timestamp:1 file:pkg") const;

private:
    TempDir m_dir;
};

// Writes a ZIP archive (entries as make_zip.py takes them) and returns its bytes.
std::string make_zip(const std::vector<std::string>& entries);

}  // namespace varnel::update::test
