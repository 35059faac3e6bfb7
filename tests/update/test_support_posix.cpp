// test_support.hpp on Linux: the peers are started here, as child processes.

#include "test_support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "update/http_client.hpp"

// POSIX leaves this declaration to the program. Both spawn calls pass it on, so the children
// inherit the current environment.
extern char** environ;

namespace varnel::update::test {

namespace {

const std::filesystem::path script_dir = VARNEL_UPDATE_TEST_DIR;
// Debian's interpreter, not whatever a user's PATH puts first.
const std::string python = "/usr/bin/python3";

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged
// until the spawn. The closing null marks the end of the list for the child.
std::vector<char*> c_argv(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

TempDir::TempDir() : test_support::TempDir("varnel-update-test-") {}

int run(const std::vector<std::string>& argv) {
    // The spawn call wants pointers to mutable characters, so it works on a copy of the constant
    // list.
    std::vector<std::string> args = argv;
    auto cargs = c_argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keep the tools quiet; their failures show as exit codes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A tool that reads standard input gets end of file at once instead of blocking the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // argv must not be empty, since its first entry is both the program to look up and the child's
    // own argument 0.
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    require(rc == 0, "could not start " + args[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and gives -1, which callers that compare with
    // 0 treat as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shared server must exist first: it sets the trust anchor, and its folder holds the CA files
// that sign the expired certificate.
std::unique_ptr<UpdateServer> UpdateServer::with_certificate(ServerCertificate certificate) {
    (void)shared();
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<UpdateServer>(new UpdateServer(certificate));
}

// Makes the certificate files, starts the Python server and waits until it has printed its three
// ports. Only then does a server with a valid certificate make its CA the trust anchor, so a
// constructor that returns leaves a server ready for requests.
UpdateServer::UpdateServer(ServerCertificate certificate) {
    // Requests must reach the loopback server directly unless a test names
    // a proxy itself.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
    const auto dir = m_dir.path();
    m_root = dir;
    write_file(dir / "server.ext",
               "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const std::string ca_key = (dir / "ca.key").string();
    const std::string ca = (dir / "ca.pem").string();
    const std::string key = (dir / "server.key").string();
    const std::string csr = (dir / "server.csr").string();
    const std::string cert = (dir / "server.pem").string();
    if (certificate == ServerCertificate::self_signed) {
        // Right name, right dates, but no chain to any trusted CA.
        require(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost"}) == 0,
                "openssl could not make the self-signed certificate");
    } else {
        // The valid server signs with the CA it makes for itself; the expired one replaces both
        // paths with the shared server's files.
        std::string signing_ca = ca;
        std::string signing_key = ca_key;
        if (certificate == ServerCertificate::valid) {
            require(run({"openssl",
                         "req",
                         "-x509",
                         "-newkey",
                         "ec",
                         "-pkeyopt",
                         "ec_paramgen_curve:prime256v1",
                         "-nodes",
                         "-keyout",
                         ca_key,
                         "-out",
                         ca,
                         "-days",
                         "2",
                         "-subj",
                         "/CN=Varnel Update Test CA",
                         "-addext",
                         "basicConstraints=critical,CA:TRUE",
                         "-addext",
                         "keyUsage=critical,keyCertSign"}) == 0,
                    "openssl could not make the test CA");
        } else {
            // Signed by the trusted CA, but its validity ended a day ago.
            signing_ca = (shared().folder() / "ca.pem").string();
            // The shared server is built as valid and so takes the other branch, which keeps this
            // call from recursing into its own construction.
            signing_key = (shared().folder() / "ca.key").string();
        }
        require(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     key, "-out", csr, "-subj", "/CN=localhost"}) == 0,
                "openssl could not make the server key");
        // With -days -1 the end date lies one day before now, while 2 outlasts the test run. The
        // serial file is placed in this server's own folder, so signing with the shared CA writes
        // nothing into the shared folder.
        require(run({"openssl", "x509", "-req", "-in", csr, "-CA", signing_ca, "-CAkey", signing_key, "-CAserial",
                     (dir / "ca.srl").string(), "-CAcreateserial", "-out", cert, "-days",
                     certificate == ServerCertificate::expired ? "-1" : "2", "-extfile",
                     (dir / "server.ext").string()}) == 0,
                "openssl could not sign the server certificate");
    }

    // One pipe feeds the child's standard input and the other carries its standard output, from
    // which the ports are read.
    int to_child[2];
    int from_child[2];
    require(::pipe(to_child) == 0 && ::pipe(from_child) == 0, "pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child must not keep the write end of its own input pipe, or it would not see end of file
    // when the parent closes its end.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::vector<std::string> args = {
        python, (script_dir / "update_server.py").string(), "--cert", cert, "--key", key, "--root", dir.string()};
    auto cargs = c_argv(args);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, python.c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    require(rc == 0, "could not start the update server");
    m_pid = pid;
    // Kept open for the life of the object; the destructor closes it.
    m_stdin = to_child[1];

    std::string output;
    // Waits for the newline after "PROXY " as well, because a read can stop inside a number:
    // "PROXY 80" may be followed by "80\n". This relies on PROXY being the last of the three port
    // lines.
    while (output.find("PROXY ") == std::string::npos ||
           output.find('\n', output.find("PROXY ")) == std::string::npos) {
        pollfd fd{from_child[0], POLLIN, 0};
        // The 20 seconds apply to each wait, not to the whole start. A timeout gives 0 and an
        // error -1, and both throw.
        require(::poll(&fd, 1, 20000) == 1, "the update server did not start in time");
        char buffer[256];
        const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
        // Zero means that the output was closed. It can be seen only because the parent closed its
        // own copy of the write end before the loop.
        require(n > 0, "the update server ended before listening");
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(from_child[0]);
    std::istringstream lines(output);
    std::string word;
    while (lines >> word) {
        // The word names the port and the next token is its number, so "PORT 4433" sets m_port to
        // 4433. A token that is no number stores 0, which the check below rejects.
        if (word == "PORT") lines >> m_port;
        if (word == "PLAIN") lines >> m_plain_port;
        if (word == "PROXY") lines >> m_proxy_port;
    }
    require(m_port > 0 && m_plain_port > 0 && m_proxy_port > 0, "the update server printed no ports");
    // A server with a faulty certificate leaves the anchor alone, so the client goes on trusting
    // the shared CA and rejects that server for its own fault.
    if (certificate == ServerCertificate::valid) {
        testing::set_trust_anchor_file(ca);
        m_trust_anchor = true;
    }
}

UpdateServer::~UpdateServer() {
    // Only the server that set the anchor changes it again, so destroying a faulty one does not
    // disturb the shared one.
    if (m_trust_anchor) testing::set_trust_anchor_file("");
    if (m_stdin >= 0) ::close(m_stdin);
    // The check matters because kill with -1 would signal every process it may reach. Waiting for
    // the child reaps it, and also means it has ended before m_dir removes the folder it serves
    // from.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// The port stays 0 in the zeroed address, so the kernel picks a free one at bind and getsockname
// reads it back. Holding the socket keeps the port from being given to another program, and
// without a listen call connections are refused.
RefusingPort::RefusingPort() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    require(m_socket >= 0, "socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed");
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(m_socket); }

// The -W option makes a key without a password, so signing can run with nobody there to type one.
// Both files live in the object's folder and go with it.
SigningKey::SigningKey() {
    require(run({"minisign", "-G", "-W", "-p", (m_dir.path() / "key.pub").string(), "-s",
                 (m_dir.path() / "key.sec").string()}) == 0,
            "minisign could not make a key pair");
}

// Each call reuses the same two file names, so it overwrites the previous package and signature.
// The result is returned as a copy, but two calls on one key must not run at the same time.
std::string SigningKey::signature_file(std::string_view bytes, bool legacy, std::string_view trusted_comment) const {
    const auto package = m_dir.path() / "package";
    const auto signature = m_dir.path() / "package.minisig";
    write_file(package, bytes);
    std::vector<std::string> args = {"minisign", "-S",
                                     "-s",       (m_dir.path() / "key.sec").string(),
                                     "-m",       package.string(),
                                     "-x",       signature.string(),
                                     "-t",       std::string(trusted_comment)};
    if (legacy) args.emplace_back("-l");
    require(run(args) == 0, "minisign could not sign");
    return read_file(signature);
}

std::string make_zip(const std::vector<std::string>& entries) {
    // The folder is removed on return, after read_file has already copied the archive into the
    // result.
    TempDir dir;
    const auto out = dir.path() / "archive.zip";
    std::vector<std::string> args = {python, (script_dir / "make_zip.py").string(), out.string()};
    args.insert(args.end(), entries.begin(), entries.end());
    require(run(args) == 0, "make_zip.py failed");
    return read_file(out);
}

}  // namespace varnel::update::test
