// Typed reading of JSON objects: the field readers every stored format and command answer uses,
// with one wording of their errors. Two wordings exist because callers and stored files already
// show them: records name the value found ("invalid type: string \"x\", expected u64"), settings
// files name the key ("invalid type for `key`: expected a string"). A missing key is
// "missing field `key`" in both.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::json_fields {

// The value as a type error names it: "null", "string \"x\"", "integer `5`", "a map"...
template <class Json> std::string kind_of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::array:
        return "a sequence";
    case Json::value_t::object:
        return "a map";
    default:
        return "a value";
    }
}

// "invalid type: <the value>, expected <expected>".
template <class Json>
std::unexpected<Error> type_error(const Json& value, std::string_view expected) {
    return fail("invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

// "invalid type for `key`: expected <expected>".
inline std::unexpected<Error> key_type_error(std::string_view key, std::string_view expected) {
    return fail("invalid type for `" + std::string(key) + "`: expected " + std::string(expected));
}

// "missing field `key`".
inline std::unexpected<Error> missing_field(std::string_view key) {
    return fail("missing field `" + std::string(key) + "`");
}

// The member `key` of an object, or the missing-field error.
template <class Json> Result<const Json*> required(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end())
        return missing_field(key);
    return &*it;
}

// The first of `keys` that the object lacks, for formats that check their keys up front.
template <class Json>
std::optional<std::string_view> first_missing(const Json& object,
                                              std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (object.find(key) == object.end())
            return key;
    return std::nullopt;
}

// The member `key` of an object as a string, naming the key when it is none.
template <class Json> Result<std::string> string_at(const Json& object, std::string_view key) {
    const Json* value = TRY(required(object, key));
    if (!value->is_string())
        return key_type_error(key, "a string");
    return value->template get<std::string>();
}

// The member `key` of an object as a string, `absent` when the object lacks it.
template <class Json>
Result<std::string> optional_string_at(const Json& object, std::string_view key,
                                       std::string absent = {}) {
    if (object.find(key) == object.end())
        return absent;
    return string_at(object, key);
}

// The member `key` of an object as an array, naming the key when it is none.
template <class Json> Result<const Json*> array_at(const Json& object, std::string_view key) {
    const Json* value = TRY(required(object, key));
    if (!value->is_array())
        return key_type_error(key, "an array");
    return value;
}

// The member `key` as a boolean, `absent` when the object lacks it, naming the key when it is
// no boolean.
template <class Json>
Result<bool> optional_bool_at(const Json& object, std::string_view key, bool absent = false) {
    auto it = object.find(key);
    if (it == object.end())
        return absent;
    if (!it->is_boolean())
        return key_type_error(key, "a boolean");
    return it->template get<bool>();
}

// Typed values for Fields, each naming the value it found when it is of another type. The
// containers are declared first so that each can hold the other.
template <class Json, class T> Status read_value(const Json& value, std::optional<T>& out);
template <class Json, class T> Status read_value(const Json& value, std::vector<T>& out);

template <class Json> Status read_value(const Json& value, std::string& out) {
    if (!value.is_string())
        return type_error(value, "a string");
    out = value.template get<std::string>();
    return ok();
}

template <class Json> Status read_value(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.template get<std::uint64_t>();
        return ok();
    }
    if (value.is_number_integer() && value.template get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(value.template get<std::int64_t>());
        return ok();
    }
    return type_error(value, "u64");
}

template <class Json> Status read_value(const Json& value, bool& out) {
    if (!value.is_boolean())
        return type_error(value, "a boolean");
    out = value.template get<bool>();
    return ok();
}

// Null reads as none.
template <class Json, class T> Status read_value(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return ok();
    }
    T inner{};
    TRY(read_value(value, inner));
    out = std::move(inner);
    return ok();
}

template <class Json, class T> Status read_value(const Json& value, std::vector<T>& out) {
    if (!value.is_array())
        return type_error(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& element : value) {
        T item{};
        TRY(read_value(element, item));
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return ok();
}

// Reads the listed fields of one object in declared order: a missing required key fails with
// its name, the first wrongly typed value fails the whole record. Record types add their own
// read_value(const Json&, Record&) beside the record, found by argument-dependent lookup.
template <class Json = nlohmann::json> class Fields {
public:
    explicit Fields(const Json& object) : object_(object) {}

    template <class T> Fields& req(std::string_view key, T& out) { return take(key, out, true); }
    template <class T> Fields& opt(std::string_view key, T& out) { return take(key, out, false); }
    Status status() { return std::move(status_); }

private:
    template <class T> Fields& take(std::string_view key, T& out, bool required) {
        if (!status_)
            return *this;
        auto it = object_.find(key);
        if (it == object_.end()) {
            if (required)
                status_ = missing_field(key);
            return *this;
        }
        status_ = read_value(*it, out);
        return *this;
    }

    const Json& object_;
    Status status_;
};

} // namespace kiv::json_fields
