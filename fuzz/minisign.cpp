// minisign: the public key and signature files (both as base64 text, as the
// configuration and the manifest carry them) and our base64 decoder.

#include <fuzzer/FuzzedDataProvider.h>

#include <span>
#include <string>

#include "common/utf8.hpp"
#include "fuzz_support.hpp"
#include "update/base64.hpp"
#include "update/minisign.hpp"

namespace {

using namespace varnel;
using namespace varnel::update;

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void fuzz_base64(const std::string& text) {
    auto decoded = decode_base64(text);
    // Strict decoding: whatever decodes is the one canonical encoding of
    // its bytes.
    if (decoded) VARNEL_FUZZ_CHECK(fuzz::encode_base64(*decoded) == text);
    // And every canonical encoding decodes to its bytes.
    auto round_trip = decode_base64(fuzz::encode_base64(text));
    VARNEL_FUZZ_CHECK(round_trip && *round_trip == text);
    VARNEL_FUZZ_CHECK(is_utf8(text) == fuzz::valid_utf8(text));
}

void fuzz_verify(const std::string& package, const std::string& signature, const std::string& key) {
    auto verified = verify_package_signature(bytes(package), signature, key);
    if (!verified) {
        VARNEL_FUZZ_CHECK(!verified.error().message().empty());
        return;
    }
    // Only these exact bytes carry the signature: one more byte, or one
    // byte changed, and the check must fail.
    VARNEL_FUZZ_CHECK(!verify_package_signature(bytes(package + "x"), signature, key));
    if (!package.empty()) {
        std::string changed = package;
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
        VARNEL_FUZZ_CHECK(!verify_package_signature(bytes(changed), signature, key));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: fuzz_base64(in.ConsumeRemainingBytesAsString()); break;
    case 1: {
        // The files themselves, encoded here so that the fuzzer works on
        // their layout rather than on base64.
        const std::string key_file = in.ConsumeRandomLengthString(512);
        const std::string signature_file = in.ConsumeRandomLengthString(1024);
        const std::string package = in.ConsumeRemainingBytesAsString();
        fuzz_verify(package, fuzz::encode_base64(signature_file), fuzz::encode_base64(key_file));
        break;
    }
    default: {
        // The texts as given, base64 faults included.
        const std::string key = in.ConsumeRandomLengthString(512);
        const std::string signature = in.ConsumeRandomLengthString(1024);
        const std::string package = in.ConsumeRemainingBytesAsString();
        fuzz_verify(package, signature, key);
        break;
    }
    }
    return 0;
}
