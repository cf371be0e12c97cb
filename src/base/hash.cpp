/*
 * Computes SHA-256 and SHA-1 digests through OpenSSL's EVP interface. Input held in one buffer
 * goes through one_shot(), while Sha256 keeps an EVP context across calls: the constructor starts
 * it, the add methods feed it in call order and finish() ends it.
 */
#include "base/hash.h"

#include "base/hex.h"

#include <openssl/evp.h>

#include <new>

namespace kiv {

namespace {

template <std::size_t N>
std::array<unsigned char, N> one_shot(std::string_view bytes, const EVP_MD* md) {
    std::array<unsigned char, N> digest{};
    unsigned int length = 0;
    // Fails only when out of memory, which the rest of the program treats as fatal too.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr) != 1 ||
        length != N)
        throw std::bad_alloc();
    return digest;
}

} // namespace

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    // If this throws, the already built context_ member is still destroyed, which frees ctx;
    // EVP_MD_CTX_free accepts null.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

// Defined here because unique_ptr needs the complete Context to delete it, and the header only
// declares it.
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
    EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

void Sha256::add_u64(std::uint64_t value) {
    unsigned char le[8];
    // Shifting fixes the byte order whatever the machine's own: 0x0102 is fed as 02 01 and six
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        le[i] = static_cast<unsigned char>(value >> (8 * i));
    EVP_DigestUpdate(context_->ctx, le, sizeof le);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
    return digest;
}

std::string Sha256::finish_hex() {
    return to_hex(digest_bytes(finish()));
}

Sha256Digest sha256(std::string_view bytes) {
    return one_shot<32>(bytes, EVP_sha256());
}

std::string sha256_hex(std::string_view bytes) {
    return to_hex(digest_bytes(sha256(bytes)));
}

Sha1Digest sha1(std::string_view bytes) {
    return one_shot<20>(bytes, EVP_sha1());
}

} // namespace kiv
