/*
 * Checks a package against a detached minisign signature with libsodium. Both texts go through
 * decode_text, which undoes the outer base64, and then through a parser that splits the lines,
 * decodes the inner base64 and copies its bytes into a fixed-size struct. verify_package_signature
 * drives this, key first and signature second, compares the key ids and then runs two
 * verifications under the one public key. The structs own their bytes, so nothing refers to the
 * decoded texts once parsing is done.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "update/base64.hpp"

namespace varnel::update {

namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view trusted_prefix = "trusted comment: ";

constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;

struct PublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, key_id_size> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, key_id_size> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Lines end at LF; a CR right before it belongs to the line end.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. There is at least one line even for an
    // empty text, and a final LF adds an empty one: "a\r\nb\n" gives "a", "b" and "".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

Result<std::string> decode_text(std::string_view base64_text) {
    auto decoded = decode_base64(base64_text);
    if (!decoded) return propagate(decoded);
    if (!is_utf8(*decoded)) {
        return fail("failed to decode base64 data `" + std::string(base64_text) +
                    "` as UTF-8 text: the signature and the public key must each be given as a string holding the "
                    "contents of the file made by the packaging step (minisign's .minisig and .pub files)");
    }
    return std::move(*decoded);
}

// Bad base64 and a wrong length both come out as nullopt, so the parsers report them alike. The
// exact size is what keeps their fixed-length memcpy calls within the decoded bytes.
std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

bool supported(const std::array<std::uint8_t, 2>& algorithm) {
    return algorithm[0] == 'E' && (algorithm[1] == 'd' || algorithm[1] == 'D');
}

// The first line is not looked at and lines after the second are ignored. The second must decode
// to 2 + 8 + 32 = 42 bytes, cut at offsets 2 and 10.
Result<PublicKey> parse_public_key(std::string_view file) {
    const auto lines = split_lines(file);
    if (lines.size() < 2) return fail(std::string(invalid_encoding));
    const auto bytes = decode_exact(lines[1], algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES);
    if (!bytes) return fail(std::string(invalid_encoding));
    PublicKey key;
    std::memcpy(key.algorithm.data(), bytes->data(), algorithm_size);
    std::memcpy(key.key_id.data(), bytes->data() + algorithm_size, key_id_size);
    std::memcpy(key.key.data(), bytes->data() + algorithm_size + key_id_size, key.key.size());
    if (!supported(key.algorithm)) return fail(std::string(unsupported_algorithm));
    return key;
}

// Here the second line must decode to 2 + 8 + 64 = 74 bytes and the fourth to 64. Lines after the
// fourth are ignored.
Result<Signature> parse_signature(std::string_view file) {
    const auto lines = split_lines(file);
    if (lines.size() < 4) return fail(std::string(invalid_encoding));
    const auto line2 = decode_exact(lines[1], algorithm_size + key_id_size + crypto_sign_BYTES);
    if (!line2) return fail(std::string(invalid_encoding));
    if (lines[2].size() < trusted_prefix.size() || !lines[2].starts_with(trusted_prefix)) {
        return fail(std::string(invalid_encoding));
    }
    const auto line4 = decode_exact(lines[3], crypto_sign_BYTES);
    if (!line4) return fail(std::string(invalid_encoding));

    Signature sig;
    std::memcpy(sig.algorithm.data(), line2->data(), algorithm_size);
    std::memcpy(sig.key_id.data(), line2->data() + algorithm_size, key_id_size);
    std::memcpy(sig.signature.data(), line2->data() + algorithm_size + key_id_size, crypto_sign_BYTES);
    // A fourth line exists, so this third one ended in LF and split_lines has cut a CR before it.
    // The global signature is therefore checked over the comment without its line end, for LF and
    // CRLF files alike.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(sig.global_signature.data(), line4->data(), crypto_sign_BYTES);
    if (!supported(sig.algorithm)) return fail(std::string(unsupported_algorithm));
    return sig;
}

}  // namespace

Result<void> verify_package_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                                      std::string_view public_key_base64) {
    // sodium_init is idempotent and thread-safe; it only picks the fastest
    // implementations for this processor.
    if (sodium_init() < 0) return fail("libsodium could not be initialised");

    auto key_file = decode_text(public_key_base64);
    if (!key_file) return propagate(key_file);
    auto key = parse_public_key(*key_file);
    if (!key) return propagate(key);

    auto signature_file = decode_text(signature_base64);
    if (!signature_file) return propagate(signature_file);
    auto sig = parse_signature(*signature_file);
    if (!sig) return propagate(sig);

    // Equal ids prove nothing by themselves; the comparison gives a mismatched key its own message
    // before the package is hashed or verified.
    if (sig->key_id != key->key_id) return fail("The signature was created with a different key than the one provided");

    int verified = -1;
    // parse_signature lets through only 'd' and 'D' as the second letter, so the else branch means
    // 'd'. The digest is 64 bytes long and made without a key.
    if (sig->algorithm[1] == 'D') {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(sig->signature.data(), package.data(), package.size(), key->key.data());
    }
    if (verified != 0) return fail(std::string(verification_failed));

    // The message is the 64 signature bytes followed by the comment, so a 20-byte comment gives 84
    // bytes. Covering both ties the comment to this signature: one copied over from another
    // signature fails here.
    std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
    global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                    key->key.data()) != 0) {
        return fail(std::string(verification_failed));
    }
    return {};
}

}  // namespace varnel::update
