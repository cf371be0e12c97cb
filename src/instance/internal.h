// What the files of the single-instance layer share among themselves; not for callers.
#pragma once

#include "base/json_fields.h"
#include "instance/instance.h"
#include "sys/sockets.h"

#include "sys/log.h"
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::instance {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The logger of the single-instance layer.
std::shared_ptr<spdlog::logger> instance_log();

// Parses JSON, refusing a key given twice in one object and implausibly deep nesting.
Result<json> parse_json(std::string_view text);
// The JSON type name of a value, for messages.
const char* type_name(const json& value);
// A non-negative JSON number that fits T.
template <class T> Result<T> unsigned_of(const json& value, std::string_view field) {
    if (!value.is_number_unsigned() &&
        !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return json_fields::key_type_error(field, "an unsigned number");
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<T>::max())
        return fail("`" + std::string(field) + "` is out of range");
    return static_cast<T>(number);
}
// A token: an array of 32 bytes.
Result<Token> token_of(const json& value);
// The JSON array form of a token.
std::string token_json(const Token& token);
// The launch a JSON object describes.
Result<OpenRequest> open_request_of(const json& value);

// What the launch listener thread owns.
struct ListenerState {
    sys::Fd listening;
    int stop_read = -1;
    Token token{};
    std::optional<RequestSender> sender;
    std::shared_ptr<Shutdown> shutdown;
    std::shared_ptr<Readers> readers;
};

// Serves one connection to its end: reads its frames, checks the token, collects its launches,
// then acknowledges and queues them all at once.
Status receive(int fd, const Token& token, RequestSender& sender, Shutdown& shutdown);

// The launch listener: accepts connections and serves each until told to stop.
void serve(ListenerState state);

// The wall clock now.
timespec wall_now();
// `time` moved `seconds` later.
timespec plus_seconds(timespec time, time_t seconds);
// Whether the lock file's modification time is a live reservation.
bool reserved(const std::filesystem::path& lock);
// The executable of this process, to start a successor from.
std::optional<std::filesystem::path> running_executable();

} // namespace kiv::instance
