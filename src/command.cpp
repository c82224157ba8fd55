/*
 * Judges a call's arguments against a command's parameter list and gives the command's logic typed
 * access to them. check_param looks at one parameter at a time and returns none, or the reason it
 * cannot be obtained. The Args getters convert without checking the type themselves, so they rely
 * on check_param having accepted the same key with the matching type first.
 */
#include "command.hpp"

#include <stdexcept>

namespace tavoombra::command {

// Only the asked name is lower-cased; a header stored under a name with capitals would not be
// found.
std::optional<std::string> Request::header(std::string_view name) const {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = headers.find(lower);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// The reference points into args_, so it must not outlive this object.
const Json& Args::at(std::string_view key) const {
    auto it = args_.find(key);
    if (it == args_.end()) throw std::logic_error("argument not read: " + std::string(key));
    return *it;
}

const std::string& Args::str(std::string_view key) const { return at(key).get_ref<const std::string&>(); }
bool Args::boolean(std::string_view key) const { return at(key).get<bool>(); }
std::uint64_t Args::u64(std::string_view key) const { return at(key).get<std::uint64_t>(); }
double Args::f64(std::string_view key) const { return at(key).get<double>(); }
const Json& Args::json(std::string_view key) const { return at(key); }

// An absent key and an explicit null both give none, the same two cases check_param accepts for
// Type::opt; an empty string is still a value.
std::optional<std::string> Args::opt(std::string_view key) const {
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

bool takes_request(const Command& c) {
    for (const auto& p : c.params)
        if (p.type == Type::request) return true;
    return false;
}

namespace {

const char* type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        case Json::value_t::number_float: return "a floating-point number";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        default: return "an unsupported value";
    }
}

std::string expected(const Json& v, const char* what) {
    return std::string("invalid type: ") + type_name(v) + ", expected " + what;
}

}  // namespace

std::optional<std::string> check_param(const Param& p, const Json& args, const App& app) {
    switch (p.type) {
        case Type::app:
        case Type::request:
        case Type::window: return std::nullopt;
        case Type::state:
            if (app.has_state(p.key)) return std::nullopt;
            return "state not managed for field `" + std::string(p.key) + "`";
        default: break;
    }
    // When args is not an object, `it` refers to nothing, so `missing` has to be tested before it
    // is dereferenced.
    auto it = args.is_object() ? args.find(p.key) : args.end();
    bool missing = !args.is_object() || it == args.end();
    if (p.type == Type::opt) {
        if (missing || it->is_null() || it->is_string()) return std::nullopt;
        return expected(*it, "a string or null");
    }
    if (missing) return "missing required key " + std::string(p.key);
    const Json& v = *it;
    switch (p.type) {
        case Type::string: return v.is_string() ? std::nullopt : std::optional(expected(v, "a string"));
        case Type::boolean: return v.is_boolean() ? std::nullopt : std::optional(expected(v, "a boolean"));
        case Type::u64:
            if (v.is_number_unsigned()) return std::nullopt;
            // The parser stores whole numbers from zero up as unsigned, so a parsed integer that
            // gets here is negative: 5 has already passed, -5 gets this sentence, and 5.0 is a
            // float and gets the next one.
            if (v.is_number_integer()) return "invalid value: negative integer, expected u64";
            return expected(v, "u64");
        // Whole numbers are accepted too: 3 reads as 3.0.
        case Type::f64: return v.is_number() ? std::nullopt : std::optional(expected(v, "f64"));
        case Type::json: return std::nullopt;
        case Type::list: return v.is_array() ? std::nullopt : std::optional(expected(v, "a sequence"));
        case Type::record:
            if (!v.is_object()) return expected(v, "a map");
            // A record without a check passes as soon as it is an object.
            return p.check ? p.check(v) : std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace tavoombra::command
