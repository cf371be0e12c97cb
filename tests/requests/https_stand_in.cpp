/*
 * Serves HTTPS to tests from a background thread. The constructor writes the certificate, binds a
 * loopback port and starts the thread, which finishes one connection before it accepts the next:
 * handshake, one request read in full, a record of it, then the handler's answer. The handler runs
 * on that thread while requests() may be called from another, so the record is guarded by a mutex.
 * The destructor stops the loop and waits for it before it releases anything.
 */
#include "requests/https_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace kiv::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("stand-in: ") + what);
}

// A self-signed certificate for localhost and 127.0.0.1, written as PEM.
std::pair<EVP_PKEY*, X509*> make_certificate(const std::filesystem::path& file) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key, "key");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means version 3, the one that may carry the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // Clients match the host against the alternative names, so both the name and the address are
    // listed. CA:TRUE with keyCertSign lets a client load this same certificate as its trusted
    // root.
    const std::pair<int, const char*> extensions[] = {
        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        check(ext, "extension");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");
    FILE* out = std::fopen(file.c_str(), "w");
    check(out, "certificate file");
    PEM_write_X509(out, cert);
    std::fclose(out);
    return {key, cert};
}

bool read_some(SSL* ssl, std::string& into) {
    char buffer[16384];
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string header(std::string_view head, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
        pos += 2;
        std::size_t colon = head.find(':', pos);
        // For the last header there is no closing line break, so end is npos; the colon test still
        // passes and substr cuts the oversized length at the end of head.
        std::size_t end = head.find("\r\n", pos);
        if (colon == std::string_view::npos || colon > end)
            continue;
        std::string key(head.substr(pos, colon - pos));
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == name) {
            std::string_view value = head.substr(colon + 1, end - colon - 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
    }
    return {};
}

} // namespace

HttpsStandIn::HttpsStandIn(const std::filesystem::path& cert_file, Handler handler)
    : handler_(std::move(handler)) {
    auto [key, cert] = make_certificate(cert_file);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx, "context");
    check(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1,
          "credentials");
    // The context holds its own references, so the ones returned by make_certificate are released
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);
    ctx_ = ctx;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, which getsockname reads back after the
    // bind.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(listener_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since serve() uses the listener and the context at once.
    thread_ = std::thread([this] { serve(); });
}

HttpsStandIn::~HttpsStandIn() {
    // The order matters: the thread still uses the listener and the context until the join
    // returns.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<HttpsStandIn::Request> HttpsStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsStandIn::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 50 ms timeout lets the loop notice stopping_ when no client comes; a blocking accept
        // would hang the destructor's join.
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        handle(client);
        ::close(client);
    }
}

void HttpsStandIn::handle(int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, client);
    // A client that rejects the certificate ends here, and no request is recorded for it.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string data;
    // One request per connection at a time; keep-alive connections are served in turn.
    while (true) {
        std::size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos)
            if (!read_some(ssl, data)) {
                SSL_free(ssl);
                return;
            }
        std::string head = data.substr(0, end);
        std::size_t length = 0;
        if (std::string value = header(head, "content-length"); !value.empty())
            length = std::stoul(value);
        std::string body;
        if (header(head, "transfer-encoding") == "chunked") {
            // Chunks until the empty one: size line, data, CRLF.
            std::size_t pos = end + 4;
            while (true) {
                std::size_t line_end;
                // The break leaves only this inner loop, so the check after it is what ends the
                // chunk loop when the client closes early.
                while ((line_end = data.find("\r\n", pos)) == std::string::npos)
                    if (!read_some(ssl, data))
                        break;
                if (line_end == std::string::npos)
                    break;
                std::size_t size = std::stoul(data.substr(pos, line_end - pos), nullptr, 16);
                while (data.size() < line_end + 2 + size + 2)
                    if (!read_some(ssl, data))
                        break;
                body += data.substr(line_end + 2, size);
                pos = line_end + 2 + size + 2;
                if (size == 0)
                    break;
            }
            // Counts the encoded bytes, not the decoded body, because the erase below removes them
            // from data. For a chunk holding hello and the closing 0 chunk that is 10 + 5 = 15,
            // while body holds 5.
            length = pos - (end + 4);
        } else {
            while (data.size() < end + 4 + length)
                if (!read_some(ssl, data))
                    break;
            body = data.substr(end + 4, length);
        }
        Request request;
        std::size_t space = head.find(' ');
        std::size_t space2 = head.find(' ', space + 1);
        request.method = head.substr(0, space);
        request.target = head.substr(space + 1, space2 - space - 1);
        request.body = std::move(body);
        request.authorization = header(head, "authorization");
        request.accept = header(head, "accept");
        data.erase(0, std::min(data.size(), end + 4 + length));
        {
            // Recorded before the handler runs, so a client that has its answer can rely on the
            // entry being there. The lock ends with the block, so a handler may call requests()
            // itself.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Response response = handler_(request);
        std::string out = "HTTP/1.1 " + std::to_string(response.status) +
                          " OK\r\nContent-Type: " + response.content_type +
                          "\r\nContent-Length: " + std::to_string(response.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + response.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        // The answer announced Connection: close, so the connection ends after one request.
        break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

} // namespace kiv::test
