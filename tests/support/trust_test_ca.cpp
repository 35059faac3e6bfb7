// Puts the round trip's test CA into the current user's "Root" certificate
// store of the Wine prefix, or takes it out again, the way the update
// client's Wine tests trust theirs: the program under test then verifies the
// loopback update server through the Windows store, as on a user's machine.
//
//   trust_test_ca.exe add CA.der   replaces any earlier copy, then adds it
//   trust_test_ca.exe remove       removes every copy
//
// Copies are found by the CA's subject, so a run that ended half way leaves
// nothing that piles up.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

constexpr const wchar_t* test_ca_subject = L"Varnel Round Trip Test CA";

int fail(const char* what) {
    std::fprintf(stderr, "trust_test_ca: %s (error %lu)\n", what, static_cast<unsigned long>(::GetLastError()));
    return 1;
}

void remove_copies(HCERTSTORE store) {
    while (const CERT_CONTEXT* found = ::CertFindCertificateInStore(
               store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, test_ca_subject, nullptr)) {
        // Frees `found` whether or not it succeeds.
        if (!::CertDeleteCertificateFromStore(found)) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (!((command == "add" && argc == 3) || (command == "remove" && argc == 2))) {
        std::fprintf(stderr, "usage: trust_test_ca add CA.der | remove\n");
        return 2;
    }
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) return fail("CertOpenStore(Root) failed");
    remove_copies(store);
    int status = 0;
    if (command == "add") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (der.empty()) {
            std::fprintf(stderr, "trust_test_ca: cannot read %s\n", argv[2]);
            status = 1;
        } else if (!::CertAddEncodedCertificateToStore(
                       store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            status = fail("CertAddEncodedCertificateToStore failed");
        }
    }
    ::CertCloseStore(store, 0);
    return status;
}
