#include "sys/log.h"

#include "base/utf8.h"
#include "sys/environment.h"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <fmt/format.h>

#include <mutex>

namespace kiv::sys {
namespace {

std::once_flag installed;
std::mutex creating;

// The message of a record, escaped: log lines carry file names, process output and other text
// from outside, which must not drive the terminal that shows them.
class EscapedMessage : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string escaped =
            escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(escaped.data(), escaped.data() + escaped.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<EscapedMessage>();
    }
};

} // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
            continue;
        }
        switch (byte) {
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        default:
            break;
        }
        if (byte < 0x80) {
            out += fmt::format("\\x{:02x}", byte);
            ++i;
            continue;
        }
        size_t length = text::utf8::valid_sequence_length(text, i);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", byte);
            ++i;
            continue;
        }
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F; some terminals obey them.
        auto second = static_cast<unsigned char>(text[i + 1]);
        if (byte == 0xC2 && second < 0xA0)
            out += fmt::format("\\u{{{:x}}}", second);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

spdlog::color_mode log_color_mode(std::optional<std::string_view> style) {
    if (style == "never")
        return spdlog::color_mode::never;
    if (style == "always")
        return spdlog::color_mode::always;
    return spdlog::color_mode::automatic;
}

std::unique_ptr<spdlog::formatter> log_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<EscapedMessage>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %*");
    return formatter;
}

void install_logger() {
    std::call_once(installed, [] {
        auto style = env_text("SPDLOG_STYLE");
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
            log_color_mode(style ? std::optional<std::string_view>(*style) : std::nullopt));
        auto root = std::make_shared<spdlog::logger>("kiv", sink);
        spdlog::set_default_logger(root);
        // Loggers made later take a copy of this formatter.
        spdlog::set_formatter(log_formatter());
        spdlog::set_level(spdlog::level::warn);
        // Levels for loggers made later come from the same variable.
        spdlog::cfg::load_env_levels();
    });
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    std::lock_guard lock(creating);
    if (auto existing = spdlog::get(target))
        return existing;
    auto made = spdlog::default_logger()->clone(target);
    // Takes the pattern and the level that SPDLOG_LEVEL gave this target, if any.
    spdlog::initialize_logger(made);
    return made;
}

} // namespace kiv::sys
