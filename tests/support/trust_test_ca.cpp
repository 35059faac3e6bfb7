// Puts a test CA into the current user's "Root" certificate store of the
// Wine prefix, or takes it out again: the program under test then verifies
// a loopback HTTPS server of the tests through the Windows store, as on a
// user's machine. The update round trip and the end-to-end update row use
// it.
//
//   trust_test_ca.exe add CA.der      replaces any earlier copy, then adds it
//   trust_test_ca.exe remove CA.der   removes every copy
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

int fail(const char* what) {
    std::fprintf(stderr, "trust_test_ca: %s (error %lu)\n", what, static_cast<unsigned long>(::GetLastError()));
    return 1;
}

// Removes every certificate of the store with the subject of `ca`.
void remove_copies(HCERTSTORE store, const CERT_CONTEXT* ca) {
    while (const CERT_CONTEXT* found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                                    &ca->pCertInfo->Subject, nullptr)) {
        // Frees `found` whether or not it succeeds.
        if (!::CertDeleteCertificateFromStore(found)) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc == 3 ? argv[1] : "";
    if (command != "add" && command != "remove") {
        std::fprintf(stderr, "usage: trust_test_ca add|remove CA.der\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const CERT_CONTEXT* ca = ::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    if (ca == nullptr) {
        std::fprintf(stderr, "trust_test_ca: %s holds no certificate\n", argv[2]);
        return 1;
    }
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        ::CertFreeCertificateContext(ca);
        return fail("CertOpenStore(Root) failed");
    }
    remove_copies(store, ca);
    int status = 0;
    if (command == "add" && !::CertAddCertificateContextToStore(store, ca, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        status = fail("CertAddCertificateContextToStore failed");
    }
    ::CertCloseStore(store, 0);
    ::CertFreeCertificateContext(ca);
    return status;
}
