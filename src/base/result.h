// Errors as values: a user-facing message chain, outermost context first.
#pragma once

#include <cerrno>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// An Error is a chain of messages: what failed, then each cause below it.
class Error {
public:
    explicit Error(std::string message);

    // "what: <strerror(code)>", remembering the code for callers that branch on it.
    static Error from_errno(std::string_view what, int code = errno);
    // The operating system's own text for `code`, with the code kept.
    static Error os(int code = errno);

    // Wraps this error: `message` becomes the outermost link, this error its cause.
    Error context(std::string message) &&;
    Error context(std::string message) const&;

    // The outermost message alone.
    const std::string& message() const { return chain_.front(); }
    // Every link, outermost first.
    std::span<const std::string> chain() const { return chain_; }
    // The alternate form: every link joined with ": ".
    std::string alternate() const;
    // The errno this error came from, 0 when it did not come from the OS.
    int os_code() const { return os_code_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
    int os_code_ = 0;
};

// Result<T> is a value or an Error; `.context(...)` adds a link on the way up.
template <class T> class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}

    Result context(std::string message) && {
        if (!this->has_value())
            return std::unexpected(std::move(this->error()).context(std::move(message)));
        return std::move(*this);
    }
};

using Status = Result<void>;

// The failing value of any Result: `return fail("bad keystroke");`.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// Success for a Status-returning function.
inline Status ok() {
    return {};
}

} // namespace kiv

// TRY(expr): the value of a Result, or return its error from the enclosing function.
#define TRY(expr)                                                                                  \
    __extension__({                                                                                \
        auto&& kiv_try_result_ = (expr);                                                           \
        if (!kiv_try_result_.has_value())                                                          \
            return ::std::unexpected(::std::move(kiv_try_result_.error()));                        \
        ::std::move(kiv_try_result_).value();                                                      \
    })
