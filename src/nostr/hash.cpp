#include "nostr/hash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace nostr {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

}  // namespace

Bytes32 sha256(std::span<const std::uint8_t> data) {
    Bytes32 out{};
    // The one-shot digest cannot fail for SHA-256 short of memory exhaustion.
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
    return out;
}

Bytes32 sha256(std::string_view data) {
    return sha256(as_bytes(data));
}

Bytes32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Bytes32 out{};
    unsigned int length = 0;
    // OpenSSL wants a non-null key pointer even for an empty key.
    static constexpr std::uint8_t empty = 0;
    HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(),
         data.size(), out.data(), &length);
    return out;
}

Bytes32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    // HKDF-Extract is HMAC with the salt as key (RFC 5869, 2.2).
    return hmac_sha256(salt, ikm);
}

std::expected<std::vector<std::uint8_t>, Error> hkdf_expand(std::span<const std::uint8_t> prk,
                                                            std::span<const std::uint8_t> info,
                                                            std::size_t length) {
    if (prk.size() < 32) return std::unexpected(Error{"HKDF pseudo-random key is too short"});
    if (length == 0 || length > 255 * 32)
        return std::unexpected(Error{"invalid HKDF output length"});
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::unexpected(Error{"HKDF is not available"});
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::unexpected(Error{"HKDF is not available"});

    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    static constexpr std::uint8_t empty = 0;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(prk.data()),
                                          prk.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.empty() ? &empty : info.data()),
            info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<std::uint8_t> out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        return std::unexpected(Error{"HKDF expansion failed"});
    return out;
}

void wipe(std::span<std::uint8_t> buffer) {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

void wipe(std::string& buffer) {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

}  // namespace nostr
