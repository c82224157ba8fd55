// Reading the raw requests of the save commands: the body and the headers.
#include <cctype>
#include <string>

#include "save/save.hpp"
#include "tavo/percent.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::save {

namespace {

using Json = nlohmann::json;

// Turns what a save request carries into bytes and strings for the save code. A body sent as
// application/json is read as an array of byte values or an object keyed by index, while a body of
// another type is taken over as it stands. Header values must be printable ASCII or tabs before
// they are percent-decoded, and a file name is checked again after decoding. A file name that
// fails a check becomes kCopyName instead of an error.
bool carries_json(const command::Request& request) {
    std::string type = request.content_type.substr(0, request.content_type.find(';'));
    std::string lower;
    for (char c : type) {
        if (c != ' ' && c != '\t')
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "application/json";
}

// A whole number written without sign, fraction or exponent, from 0 to 255.
std::optional<std::uint8_t> byte_of(const Json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
}

// An unsigned decimal index below `count`: digits, with at most one leading "+".
std::optional<std::size_t> index_of(std::string_view key, std::size_t count) {
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::size_t n = 0;
    for (char c : key) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
        // Checked after each digit, so n stays below count and a long key ends early: with count
        // 12, "12" is refused at its second digit.
        if (n >= count) return std::nullopt;
    }
    return n;
}

}  // namespace

// A body that is not JSON is moved out, so request.body must not be relied on after this call.
std::optional<tavo::Bytes> body_bytes(command::Request& request) {
    if (!carries_json(request)) return std::move(request.body);
    // With exceptions off, malformed text gives a discarded value, neither array nor object, which
    // falls through to nullopt.
    Json v = Json::parse(request.body.begin(), request.body.end(), nullptr, false);
    tavo::Bytes out;
    if (v.is_array()) {
        out.reserve(v.size());
        for (const auto& item : v) {
            auto b = byte_of(item);
            if (!b) return std::nullopt;
            out.push_back(*b);
        }
        return out;
    }
    if (v.is_object()) {
        // The number of keys sets the length: {"1":66,"0":65} gives the two bytes 65, 66 whatever
        // the key order, and a key "2" there would be refused.
        out.assign(v.size(), 0);
        for (const auto& [key, item] : v.items()) {
            auto at = index_of(key, out.size());
            auto b = byte_of(item);
            if (!at || !b) return std::nullopt;
            out[*at] = *b;
        }
        return out;
    }
    return std::nullopt;
}

tavo::Result<std::string> header(const command::Request& request, std::string_view name) {
    auto value = request.header(name);
    auto refused = tavo::fail("the save did not say its " + std::string(name));
    if (!value) return refused;
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 32 || c > 126)) return refused;
    }
    return *value;
}

std::string file_name_only(std::string_view name) {
    if (!tavo::utf8::valid(name)) return std::string(kCopyName);
    // The page names a file, never a place: a separator or control byte would let the
    // suggestion point the dialog somewhere else.
    for (unsigned char c : name) {
        if (c == '/' || c < 32 || c == 127) return std::string(kCopyName);
    }
    if (name == "." || name == "..") return std::string(kCopyName);
    return std::string(name);
}

// Decoding comes before the name check, so a slash sent as %2F is caught too.
std::string suggested_name(const command::Request& request) {
    auto value = header(request, "ombra-name");
    if (!value) return std::string(kCopyName);
    auto name = tavo::percent_decode(*value);
    if (!name) return std::string(kCopyName);
    return file_name_only(*name);
}

std::string password_of(const command::Request& request) {
    auto value = header(request, "ombra-password");
    if (!value) return {};
    auto password = tavo::percent_decode(*value);
    return password ? *password : std::string();
}

}  // namespace tavoombra::save
