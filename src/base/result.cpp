/*
 * Builds message chains whose innermost link is seeded by a constructor; each context call then
 * puts its message at index 0 and leaves the OS code unchanged.
 */
#include "base/result.h"

#include <cstring>

namespace kiv {

Error::Error(std::string message) {
    chain_.push_back(std::move(message));
}

Error Error::from_errno(std::string_view what, int code) {
    Error error(std::string(what) + ": " + std::strerror(code));
    error.os_code_ = code;
    return error;
}

Error Error::os(int code) {
    Error error(std::strerror(code));
    error.os_code_ = code;
    return error;
}

Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

Error Error::context(std::string message) const& {
    // The temporary copy selects the rvalue overload, so this error keeps its own chain.
    return Error(*this).context(std::move(message));
}

std::string Error::alternate() const {
    std::string joined;
    for (const auto& link : chain_) {
        if (!joined.empty())
            joined += ": ";
        joined += link;
    }
    return joined;
}

} // namespace kiv
