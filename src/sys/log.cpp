/*
 * Configures spdlog for the program and turns outside text into something a terminal can show.
 * install_logger builds one standard error sink, wraps it in a size limit when standard error is a
 * regular file, and makes it the default logger's sink; logger then clones that default under
 * other names, so install_logger has to run first. Each message passes through escape_controls by
 * way of the custom flag in log_formatter. shown_line and shown_lines return a shortened text and
 * log the whole of it when something was lost.
 */
#include "sys/log.h"

#include "base/utf8.h"
#include "sys/environment.h"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>

namespace kiv::sys {
namespace {

std::once_flag installed;
// Makes the lookup and the registration in logger one step: spdlog throws when a name is
// registered twice, which two threads asking for the same new target could cause.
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
    // spdlog clones the custom flags whenever it clones a formatter; there is no state to carry
    // over.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<EscapedMessage>();
    }
};

// Passes records to `inner`, which writes them to `file`, until the file reaches its limit;
// then one line says that the rest is dropped.
class BoundedFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    BoundedFileSink(std::shared_ptr<spdlog::sinks::sink> inner, std::FILE* file, std::size_t limit)
        : inner_(std::move(inner)), file_(file), limit_(limit) {
        struct stat st {};
        // An append-mode file may already hold records, so counting starts at its current size.
        // For anything but a regular file it starts at 0.
        if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode))
            written_ = static_cast<std::size_t>(st.st_size);
    }

protected:
    // base_sink holds its mutex around this call, which guards written_ and full_. The record is
    // formatted here only to learn its length; the inner sink formats it again.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (full_)
            return;
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // A line that exactly fits is still written: with a limit of 100 and 90 bytes written, 10
        // more pass, while 11 close the log for good. The notice itself goes beyond the limit.
        if (written_ + line.size() > limit_) {
            full_ = true;
            // The notice bypasses the inner sink, so earlier records are flushed first to keep the
            // order.
            inner_->flush();
            std::fprintf(file_, "The log is full at %zu bytes; later records are dropped.\n",
                         limit_);
            std::fflush(file_);
            return;
        }
        inner_->log(msg);
        written_ += line.size();
    }
    void flush_() override { inner_->flush(); }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        // Both sides need the same layout, or the measured length would not match what is written.
        // The clone has to be taken before the move.
        inner_->set_formatter(formatter->clone());
        formatter_ = std::move(formatter);
    }

private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
    std::FILE* file_;
    std::size_t limit_;
    std::size_t written_ = 0;
    bool full_ = false;
};

bool stderr_is_a_file() {
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::shared_ptr<spdlog::sinks::sink> bounded_file_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                       std::FILE* file, std::size_t limit) {
    return std::make_shared<BoundedFileSink>(std::move(inner), file, limit);
}

Result<Fd> open_run_log(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(Error::os(ec.value()).context(path.parent_path().string()));
    // The previous run's log stays for the one after it; older ones go.
    std::filesystem::rename(path, path.string() + ".old", ec);
    // If the rename failed, as it does when there is no earlier log, the error is ignored and
    // O_TRUNC empties whatever is still there. O_NOFOLLOW makes the open fail when the path is a
    // symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                    0600);
    if (fd < 0)
        return fail(Error::os().context(path.string()));
    return Fd(fd);
}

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
        // Only the remaining C0 controls and DEL get here, so 0x1B becomes \x1b.
        if (byte < 0x80) {
            out += fmt::format("\\x{:02x}", byte);
            ++i;
            continue;
        }
        size_t length = text::utf8::valid_sequence_length(text, i);
        // Only one byte is consumed, so decoding resumes at the very next one: FF 61 becomes \xff
        // followed by a.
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
    // An unset optional equals neither string and falls through to automatic.
    if (style == "never")
        return spdlog::color_mode::never;
    if (style == "always")
        return spdlog::color_mode::always;
    return spdlog::color_mode::automatic;
}

std::unique_ptr<spdlog::formatter> log_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before set_pattern, which compiles the pattern with the flags known
    // by then. %^ and %$ enclose the coloured part, here the level.
    formatter->add_flag<EscapedMessage>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %*");
    return formatter;
}

void install_logger() {
    std::call_once(installed, [] {
        auto style = env_text("SPDLOG_STYLE");
        std::shared_ptr<spdlog::sinks::sink> sink =
            std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
                log_color_mode(style ? std::optional<std::string_view>(*style) : std::nullopt));
        if (stderr_is_a_file())
            sink = bounded_file_sink(std::move(sink), stderr, kMaxLogFileBytes);
        auto root = std::make_shared<spdlog::logger>("kiv", sink);
        spdlog::set_default_logger(root);
        // Loggers made later take a copy of this formatter.
        spdlog::set_formatter(log_formatter());
        // Set before the environment is read, so that SPDLOG_LEVEL can override it.
        spdlog::set_level(spdlog::level::warn);
        // Levels for loggers made later come from the same variable.
        spdlog::cfg::load_env_levels();
    });
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    std::lock_guard lock(creating);
    if (auto existing = spdlog::get(target))
        return existing;
    // The clone shares the default logger's sinks, so the file limit counts the records of all
    // targets together.
    auto made = spdlog::default_logger()->clone(target);
    // Takes the pattern and the level that SPDLOG_LEVEL gave this target, if any.
    spdlog::initialize_logger(made);
    return made;
}

std::string shown_line(std::string_view text, const std::string& target) {
    std::string shown = text::utf8::one_line(text, text::utf8::SHOWN_LINE_LIMIT);
    // Any difference counts as a loss. The log gets the original text, which the formatter
    // escapes.
    if (shown != text)
        logger(target)->warn("{}", text);
    return shown;
}

std::string shown_lines(std::string_view text, std::size_t max_lines, const std::string& target) {
    std::string shown = text::utf8::bounded_lines(text, max_lines, text::utf8::SHOWN_LINE_LIMIT);
    // Compared with the trimmed text, so a result lacking only what trim_end removes logs nothing.
    if (shown != text::utf8::trim_end(text))
        logger(target)->warn("{}", text);
    return shown;
}

} // namespace kiv::sys
