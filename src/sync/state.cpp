/*
 * Writes the sync state as JSON text and reads it back strictly. Reading goes through a parser
 * that refuses repeated keys, then through member readers that fill a fresh State; one failure
 * anywhere discards the whole, so no half-read state reaches the caller. Writing relies on the
 * ordered JSON type, which keeps keys in the order they are assigned.
 */
#include "sync/state.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace tavoombra::sync {

namespace {

using Json = nlohmann::ordered_json;

// Parses the text, refusing a key that an object names twice (nlohmann keeps the last).
Json parse_unique(std::string_view text) {
    // One set of keys for each object now open, innermost last. In {"a":{"a":1}} the inner key
    // meets a new set and passes; in {"a":1,"a":2} the second insert fails.
    std::vector<std::set<std::string>> open;
    bool twice = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty())
            open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty() &&
                 !open.back().insert(parsed.get<std::string>()).second)
            twice = true;
        // True keeps the value: the callback only watches and filters nothing.
        return true;
    };
    // Without exceptions, bad syntax gives a discarded value, the same result as a repeated key,
    // so the caller needs one test for both.
    Json j = Json::parse(text.begin(), text.end(), watch, false);
    if (twice) return Json(Json::value_t::discarded);
    return j;
}

template <class Container>
bool texts_into(const Json& list, Container& out) {
    if (!list.is_array()) return false;
    for (const auto& item : list) {
        if (!item.is_string()) return false;
        // For a set the end is only a hint: an unsorted list is put in order and a repeated id is
        // kept once.
        out.insert(out.end(), item.get<std::string>());
    }
    return true;
}

bool read_old(const Json& map, std::map<std::string, std::string>& out) {
    if (!map.is_object()) return false;
    for (const auto& [id, record] : map.items()) {
        if (!record.is_string()) return false;
        out[id] = record.get<std::string>();
    }
    return true;
}

// May leave the state partly filled when it answers false, so the caller must drop it then.
bool read_members(const Json& j, State& s) {
    if (auto it = j.find("vaultId"); it != j.end()) {
        if (it->is_string())
            s.vault_id = it->get<std::string>();
        else if (!it->is_null())
            return false;
    }
    if (auto it = j.find("known"); it != j.end() && !texts_into(*it, s.known)) return false;
    if (auto it = j.find("lastRun"); it != j.end()) {
        if (!it->is_string()) return false;
        s.last_run = it->get<std::string>();
    }
    if (auto it = j.find("record"); it != j.end()) {
        if (!it->is_string()) return false;
        s.record = it->get<std::string>();
    }
    if (auto it = j.find("old"); it != j.end() && !read_old(*it, s.old)) return false;
    return true;
}

}  // namespace

std::string state_text(const State& state) {
    // The order of the assignments below is the order of the keys in the file.
    Json j;
    j["vaultId"] = state.vault_id ? Json(*state.vault_id) : Json(nullptr);
    // Made an array before the loop, so that an empty set is written as [] and the key is still
    // there.
    j["known"] = Json::array();
    for (const auto& id : state.known) j["known"].push_back(id);
    j["lastRun"] = state.last_run;
    if (state.record) j["record"] = *state.record;
    if (!state.old.empty()) {
        Json old = Json::object();
        for (const auto& [id, record] : state.old) old[id] = record;
        j["old"] = std::move(old);
    }
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<State> state_from_text(std::string_view text) {
    Json j = parse_unique(text);
    // Also catches the discarded value from parse_unique, which is not an object.
    if (!j.is_object()) return std::nullopt;
    State s;
    if (!read_members(j, s)) return std::nullopt;
    return s;
}

}  // namespace tavoombra::sync
