// A loopback HTTPS server standing in for a code host: a fresh self-signed certificate for
// localhost and 127.0.0.1, every request recorded, answers from a handler.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

class HttpsStandIn {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string body;
        std::string authorization;
        std::string accept;
    };
    struct Response {
        int status = 200;
        std::string body;
        std::string content_type = "application/json; charset=utf-8";
    };
    using Handler = std::function<Response(const Request&)>;

    // Listens on 127.0.0.1 at a free port; writes the certificate to `cert_file`.
    HttpsStandIn(const std::filesystem::path& cert_file, Handler handler);
    ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() const;

private:
    void serve();
    void handle(int client);

    Handler handler_;
    void* ctx_ = nullptr; // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_; // guards requests_
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace kiv::test
