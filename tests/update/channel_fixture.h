// A signed update channel for tests: a publisher key made with rnp, a loopback HTTPS server
// answering from a table of addresses, and helpers that sign and pack releases.
#pragma once

#include "../requests/https_stand_in.h"
#include "support/temp_env.h"
#include "update/release.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace kiv::test {

namespace fs = std::filesystem;

// Reads the file as raw bytes, since signatures and archives are binary. A file that cannot be
// opened gives an empty string, the same as an empty file.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the parent folders and replaces whatever the file held. The temporary stream closes at
// the end of the statement, so the bytes can be read by another program on return.
inline void spill(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Gives 64 lowercase digits for the 32 bytes of the digest.
inline std::string sha256_hex(const std::string& bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : md) {
        // High half first: 0xaf gives 10 and 15, so "af".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// A key pair in its own rnp home, made once per test program.
struct Publisher {
    // Holds the key ring as well as the working files of sign().
    kiv::testing::TempDir home;
    std::string public_key;

    Publisher() {
        const std::string h = home.path().string();
        // The empty password keeps rnpkeys from prompting. The path stands in single quotes, so it
        // must not contain one. A failure is recorded without stopping, as a constructor cannot
        // use the fatal assertions.
        const std::string generate = "rnpkeys --homedir '" + h +
                                     "' --generate-key --userid 'Kiv Test <test@example.org>' "
                                     "--password '' >/dev/null 2>&1";
        if (std::system(generate.c_str()) != 0)
            ADD_FAILURE() << "rnpkeys could not make a key";
        const std::string exported =
            "rnpkeys --homedir '" + h + "' --export-key test@example.org > '" + h + "/pub.asc'";
        if (std::system(exported.c_str()) != 0)
            ADD_FAILURE() << "rnpkeys could not export the key";
        public_key = slurp(home.path() / "pub.asc");
    }
    // A detached signature over `bytes`.
    std::string sign(const std::string& bytes, const std::string& hash = "SHA256",
                     bool armor = false) const {
        // The working files have fixed names, so the lock is held from writing the data until the
        // signature is read back. Otherwise two callers could get each other's signatures.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        const fs::path data = home.path() / "data", sig = home.path() / "data.sig";
        spill(data, bytes);
        // An earlier signature must be gone before rnp writes the new one; if signing fails, the
        // result is then empty and not the signature of other bytes.
        fs::remove(sig);
        const std::string command = "rnp --homedir '" + home.path().string() +
                                    "' --sign --detach --password '' --hash " + hash +
                                    (armor ? " --armor" : "") + " '" + data.string() +
                                    "' --output '" + sig.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "rnp could not sign";
        return slurp(sig);
    }
    // The key is made on the first call and kept until the program ends, so everything signed
    // through here matches the one public key that channel() hands out.
    static const Publisher& shared() {
        static Publisher p;
        return p;
    }
};

// The channel's server: each address answers from the table; unknown ones with 404.
struct ChannelServer {
    kiv::testing::TempDir dir;
    std::mutex mutex;
    std::map<std::string, HttpsStandIn::Response> routes;
    // Declared last so that it is destroyed first: its handler uses routes and the mutex, and its
    // certificate lies in dir.
    std::unique_ptr<HttpsStandIn> server;

    ChannelServer() {
        server = std::make_unique<HttpsStandIn>(dir.path() / "cert.pem",
                                                [this](const HttpsStandIn::Request& r) {
                                                    // The same lock as in serve(), so a test may change
                                                    // the table while requests are being answered. The
                                                    // response is copied out before the lock is
                                                    // released.
                                                    std::lock_guard lock(mutex);
                                                    auto it = routes.find(r.target);
                                                    if (it == routes.end())
                                                        return HttpsStandIn::Response{404, "no"};
                                                    return it->second;
                                                });
    }
    updater::release::Channel channel() const {
        updater::release::Channel c;
        // The address ends without a slash, so paths given to serve() and hits() must begin with
        // one, as in "/latest.json".
        c.base_url = "https://127.0.0.1:" + std::to_string(server->port());
        c.public_key = Publisher::shared().public_key;
        c.ca_file = (dir.path() / "cert.pem").string();
        return c;
    }
    // A second call for the same path replaces the earlier answer, which is how a test publishes
    // another release at an address already in use.
    void serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex);
        routes[path] = HttpsStandIn::Response{status, std::move(body), "application/octet-stream"};
    }
    // Counts requests whose target is exactly this path, including those answered with 404, so
    // zero means that nobody asked.
    std::size_t hits(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            n += r.target == path;
        return n;
    }
};

} // namespace kiv::test
