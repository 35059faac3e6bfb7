// test_support.hpp for the cross build under Wine; see wine_support.hpp.

#include "wine_support.hpp"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <ws2tcpip.h>

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "test_support.hpp"
#include "update/http_client.hpp"

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
    // curl reads the Win32 environment, the C library its own copy: set both.
    if (!::SetEnvironmentVariableA(name, value)) return -1;
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

extern "C" int unsetenv(const char* name) {
    ::SetEnvironmentVariableA(name, nullptr);
    return ::_putenv_s(name, "") == 0 ? 0 : -1;
}

namespace varnel::update::test {

namespace {

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// What wine_server_fixture.py wrote for this run.
struct ServerState {
    int port = 0;
    int plain_port = 0;
    int proxy_port = 0;
    std::string root;  // Unix path, without a trailing "/"
    std::string ca_der;
};

ServerState read_state() {
    std::ifstream in(VARNEL_WINE_UPDATE_STATE);
    require(static_cast<bool>(in), std::string("no update server state in ") + VARNEL_WINE_UPDATE_STATE +
                                       "; the server fixture test must run first");
    ServerState state;
    std::string key;
    while (in >> key) {
        if (key == "PORT")
            in >> state.port;
        else if (key == "PLAIN")
            in >> state.plain_port;
        else if (key == "PROXY")
            in >> state.proxy_port;
        else if (key == "ROOT")
            in >> state.root;
        else if (key == "CA_DER")
            in >> state.ca_der;
        else
            in.ignore(1 << 20, '\n');
    }
    require(
        state.port > 0 && state.plain_port > 0 && state.proxy_port > 0 && !state.root.empty() && !state.ca_der.empty(),
        "the update server state is incomplete");
    return state;
}

// The server's state and the test CA while it is trusted; one per process,
// like the server.
struct Shared {
    ServerState state;
    const CERT_CONTEXT* trusted_ca = nullptr;
};

Shared& shared_state() {
    static Shared shared{read_state()};
    return shared;
}

constexpr const wchar_t* test_ca_subject = L"Varnel Update Test CA";

HCERTSTORE open_user_root_store() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

// Removes test CAs that an earlier run could not remove (it crashed or was
// killed), so that they do not pile up in the Wine prefix.
void remove_stale_test_cas(HCERTSTORE store) {
    while (const CERT_CONTEXT* found = ::CertFindCertificateInStore(
               store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, test_ca_subject, nullptr)) {
        if (!::CertDeleteCertificateFromStore(found)) break;  // frees `found` either way
    }
}

const CERT_CONTEXT* trust_test_ca(const std::string& der) {
    HCERTSTORE store = open_user_root_store();
    require(store != nullptr, "CertOpenStore(Root) failed");
    remove_stale_test_cas(store);
    const CERT_CONTEXT* added = nullptr;
    const BOOL ok =
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
    ::CertCloseStore(store, 0);
    require(ok && added != nullptr, "CertAddEncodedCertificateToStore failed");
    return added;
}

void untrust_test_ca(const CERT_CONTEXT* added) {
    if (added == nullptr) return;
    // Deleting through the context that the store handed back removes the
    // certificate from that store, and frees the context.
    ::CertDeleteCertificateFromStore(added);
}

void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    require(started, "WSAStartup failed");
}

// A Unix path that the server can open as given; see wine_support.hpp.
std::filesystem::path make_unix_test_folder() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = "/tmp/varnel-wine-test-" + test_support::random_name(10);
        if (::CreateDirectoryA(path.c_str(), nullptr)) return path + "/";
    }
    throw std::runtime_error("could not make a test folder in /tmp");
}

}  // namespace

TempDir::TempDir() : test_support::TempDir(Adopt{}, make_unix_test_folder()) {}

std::unique_ptr<UpdateServer> UpdateServer::with_certificate(ServerCertificate) {
    throw std::runtime_error("servers with faulty certificates are not available under Wine");
}

UpdateServer::UpdateServer(ServerCertificate) {
    // Requests must reach the loopback server directly unless a test names
    // a proxy itself.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
    wchar_t full[MAX_PATH];
    require(::GetFullPathNameW(L"\\tmp", MAX_PATH, full, nullptr) > 0 && (full[0] == L'Z' || full[0] == L'z'),
            "the current drive must be the one that maps the Unix root (Z:)");
    Shared& shared = shared_state();
    m_root = shared.state.root + "/";
    m_port = shared.state.port;
    m_plain_port = shared.state.plain_port;
    m_proxy_port = shared.state.proxy_port;
    const std::string ca_der = read_file(shared.state.ca_der);
    require(!ca_der.empty(), "cannot read the test CA at " + shared.state.ca_der);
    shared.trusted_ca = trust_test_ca(ca_der);
    // For tests that name the CA file themselves.
    const auto ca_pem = m_dir.path() / "ca.pem";
    write_file(ca_pem, read_file(shared.state.root + "/ca.pem"));
    // Wine's Schannel does not check the server's certificate at all, so
    // under Wine the store alone proves nothing about verification. With the
    // CA file named, curl checks chain and name itself, through crypt32.
    const char* trust = std::getenv("VARNEL_WINE_TRUST");
    if (trust != nullptr && std::string_view(trust) == "file") testing::set_trust_anchor_file(ca_pem.string());
}

UpdateServer::~UpdateServer() {
    Shared& shared = shared_state();
    untrust_test_ca(std::exchange(shared.trusted_ca, nullptr));
}

RefusingPort::RefusingPort() {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    require(s != INVALID_SOCKET, "socket failed");
    // Winsock handles are small numbers in practice; the member is an int.
    m_socket = static_cast<int>(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed");
    int length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::closesocket(static_cast<SOCKET>(m_socket)); }

// minisign's formats: the public key file is a comment line and the base64
// of "Ed", the 8-byte key id and the public key; the signature file is a
// comment line, the base64 of the algorithm ("ED" signs the BLAKE2b-512 hash
// of the file, "Ed" the file itself), key id and signature, the trusted
// comment line, and the base64 of the signature over signature and comment.
SigningKey::SigningKey() {
    require(::sodium_init() >= 0, "sodium_init failed");
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    ::randombytes_buf(key_id.data(), key_id.size());
    require(::crypto_sign_keypair(public_key.data(), secret_key.data()) == 0, "crypto_sign_keypair failed");

    std::string id_hex;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        static constexpr char digits[] = "0123456789ABCDEF";
        id_hex += digits[*it >> 4];
        id_hex += digits[*it & 15];
    }
    const std::string key_line = base64(std::string("Ed") + std::string(key_id.begin(), key_id.end()) +
                                        std::string(public_key.begin(), public_key.end()));
    write_file(m_dir.path() / "key.pub", "untrusted comment: minisign public key " + id_hex + "\n" + key_line + "\n");
    write_file(m_dir.path() / "key.sec",
               std::string(key_id.begin(), key_id.end()) + std::string(secret_key.begin(), secret_key.end()));
    ::sodium_memzero(secret_key.data(), secret_key.size());
}

std::string SigningKey::signature_file(std::string_view bytes, bool legacy, std::string_view trusted_comment) const {
    const std::string stored = read_file(m_dir.path() / "key.sec");
    require(stored.size() == 8 + crypto_sign_SECRETKEYBYTES, "the test key is damaged");
    const std::string key_id = stored.substr(0, 8);
    const auto* secret_key = reinterpret_cast<const unsigned char*>(stored.data() + 8);

    std::string message(bytes);
    if (!legacy) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        ::crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), nullptr, 0);
        message.assign(hash.begin(), hash.end());
    }
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    ::crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), secret_key);
    const std::string signature_text(signature.begin(), signature.end());
    const std::string global_message = signature_text + std::string(trusted_comment);
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
    ::crypto_sign_detached(global_signature.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                           secret_key);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(legacy ? "Ed" : "ED") + key_id + signature_text) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base64(std::string(global_signature.begin(), global_signature.end())) + "\n";
}

}  // namespace varnel::update::test
