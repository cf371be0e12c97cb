// Publisher keys of the layouts a publisher has, made in memory with the OpenPGP library: a
// primary key that signs itself, or one that only certifies with a subkey that signs (the
// usual layout of a key kept offline). Also keys made unusable (a revoked or expired subkey,
// a subkey spliced in from another key) to show what the verifier refuses.
#pragma once

#include <gtest/gtest.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

class SigningKey {
public:
    enum class Layout { PrimarySigns, SubkeySigns };

    explicit SigningKey(Layout layout, const std::string& userid = "Kiv Test <test@example.org>") {
        EXPECT_EQ(rnp_ffi_create(&ffi_, "GPG", "GPG"), RNP_SUCCESS);
        rnp_op_generate_t gen = nullptr;
        EXPECT_EQ(rnp_op_generate_create(&gen, ffi_, "EDDSA"), RNP_SUCCESS);
        rnp_op_generate_set_userid(gen, userid.c_str());
        rnp_op_generate_add_usage(gen, "certify");
        if (layout == Layout::PrimarySigns)
            rnp_op_generate_add_usage(gen, "sign");
        EXPECT_EQ(rnp_op_generate_execute(gen), RNP_SUCCESS);
        rnp_op_generate_get_key(gen, &primary_);
        rnp_op_generate_destroy(gen);
        signer_ = primary_;
        if (layout == Layout::SubkeySigns) {
            EXPECT_EQ(rnp_op_generate_subkey_create(&gen, ffi_, primary_, "EDDSA"), RNP_SUCCESS);
            rnp_op_generate_add_usage(gen, "sign");
            EXPECT_EQ(rnp_op_generate_execute(gen), RNP_SUCCESS);
            rnp_op_generate_get_key(gen, &subkey_);
            rnp_op_generate_destroy(gen);
            signer_ = subkey_;
        }
    }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    ~SigningKey() {
        if (subkey_)
            rnp_key_handle_destroy(subkey_);
        rnp_key_handle_destroy(primary_);
        rnp_ffi_destroy(ffi_);
    }

    // The ASCII-armoured public key block (the pinned key) and secret key block (KIV_SIGNING_KEY).
    std::string public_armored() const {
        return exported(RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC);
    }
    std::string secret_armored() const {
        return exported(RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SECRET);
    }
    std::string public_binary() const { return exported(RNP_KEY_EXPORT_PUBLIC); }

    // A detached binary signature over `bytes`, made by the key that signs in this layout.
    std::string sign(const std::string& bytes, const char* hash = "SHA256") const {
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              false);
        rnp_output_to_memory(&out, 0);
        rnp_op_sign_t op = nullptr;
        EXPECT_EQ(rnp_op_sign_detached_create(&op, ffi_, in, out), RNP_SUCCESS);
        rnp_op_sign_add_signature(op, signer_, nullptr);
        rnp_op_sign_set_hash(op, hash);
        EXPECT_EQ(rnp_op_sign_execute(op), RNP_SUCCESS);
        rnp_op_sign_destroy(op);
        std::string sig = buffer(out);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
        return sig;
    }

    // The signing subkey revoked, or expired (a second after it was made).
    void revoke_subkey() {
        EXPECT_EQ(rnp_key_revoke(subkey_, 0, "SHA256", nullptr, nullptr), RNP_SUCCESS);
    }
    void expire_subkey() {
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        EXPECT_EQ(rnp_key_set_expiration(subkey_, 1), RNP_SUCCESS);
    }

    // The binary public key of `owner` (its primary key and user id) followed by the signing
    // subkey of `stranger` with that key's binding: a subkey claimed but not bound by `owner`.
    static std::string spliced(const SigningKey& owner, const SigningKey& stranger) {
        auto mine = packets(owner.public_binary());
        auto theirs = packets(stranger.public_binary());
        // The owner's primary key, user id and self-signature: everything before its subkey.
        std::string out;
        for (std::size_t i = 0; i < mine.size() && mine[i].tag != 14; ++i)
            out += mine[i].bytes;
        bool in_subkey = false;
        for (const auto& p : theirs) {
            in_subkey = in_subkey || p.tag == 14;
            if (in_subkey)
                out += p.bytes;
        }
        return armor(out);
    }

private:
    struct Packet {
        int tag;
        std::string bytes;
    };

    // The packets of a binary key block, in both header formats (keys use no partial lengths).
    static std::vector<Packet> packets(const std::string& b) {
        std::vector<Packet> out;
        std::size_t at = 0;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b.at(i)); };
        while (at < b.size()) {
            const unsigned char ctb = byte(at);
            std::size_t header = 1, length = 0;
            int tag;
            if (ctb & 0x40) {
                tag = ctb & 0x3f;
                const unsigned char first = byte(at + 1);
                if (first < 192) {
                    length = first, header = 2;
                } else if (first < 224) {
                    length = ((first - 192) << 8) + byte(at + 2) + 192, header = 3;
                } else {
                    length = (std::size_t(byte(at + 2)) << 24) | (byte(at + 3) << 16) |
                             (byte(at + 4) << 8) | byte(at + 5);
                    header = 6;
                }
            } else {
                tag = (ctb >> 2) & 0x0f;
                const int type = ctb & 3, n = type == 0 ? 1 : type == 1 ? 2 : 4;
                for (int i = 0; i < n; ++i)
                    length = (length << 8) | byte(at + 1 + i);
                header = 1 + n;
            }
            out.push_back({tag, b.substr(at, header + length)});
            at += header + length;
        }
        return out;
    }

    static std::string armor(const std::string& binary) {
        rnp_input_t in = nullptr;
        rnp_output_t out = nullptr;
        rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(binary.data()), binary.size(),
                              false);
        rnp_output_to_memory(&out, 0);
        EXPECT_EQ(rnp_enarmor(in, out, "public key"), RNP_SUCCESS);
        std::string text = buffer(out);
        rnp_output_destroy(out);
        rnp_input_destroy(in);
        return text;
    }

    static std::string buffer(rnp_output_t out) {
        uint8_t* data = nullptr;
        size_t len = 0;
        rnp_output_memory_get_buf(out, &data, &len, false);
        return std::string(reinterpret_cast<const char*>(data), len);
    }

    std::string exported(uint32_t flags) const {
        rnp_output_t out = nullptr;
        rnp_output_to_memory(&out, 0);
        EXPECT_EQ(rnp_key_export(primary_, out, flags | RNP_KEY_EXPORT_SUBKEYS), RNP_SUCCESS);
        std::string text = buffer(out);
        rnp_output_destroy(out);
        return text;
    }

    rnp_ffi_t ffi_ = nullptr;
    rnp_key_handle_t primary_ = nullptr;
    rnp_key_handle_t subkey_ = nullptr;
    rnp_key_handle_t signer_ = nullptr;
};

} // namespace kiv::test
