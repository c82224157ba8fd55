// The answer of every way of opening documents (open dialog, command line, recent list,
// dropped files): the granted ones and the refused ones, each in the order given.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavoombra {

namespace files {

// A granted document: its id and display name.
struct Chosen {
    std::string id;
    std::string name;
};

// A document that was not granted: its display name and the refusal sentence.
struct Refused {
    std::string name;
    std::string reason;
};

inline nlohmann::ordered_json to_json(const Chosen& c) {
    return nlohmann::ordered_json{{"id", c.id}, {"name", c.name}};
}

inline nlohmann::ordered_json to_json(const Refused& r) {
    return nlohmann::ordered_json{{"name", r.name}, {"reason", r.reason}};
}

}  // namespace files

struct Choice {
    std::vector<files::Chosen> opened;
    std::vector<files::Refused> refused;
    // Files named on the command line past what one window holds, neither looked at nor
    // granted; the key "unopened" is there only when some were.
    std::size_t unopened = 0;
};

inline nlohmann::ordered_json to_json(const Choice& c) {
    auto opened = nlohmann::ordered_json::array();
    for (const auto& x : c.opened) opened.push_back(files::to_json(x));
    auto refused = nlohmann::ordered_json::array();
    for (const auto& x : c.refused) refused.push_back(files::to_json(x));
    nlohmann::ordered_json out{{"opened", std::move(opened)}, {"refused", std::move(refused)}};
    if (c.unopened > 0) out["unopened"] = c.unopened;
    return out;
}

// The answer of the save-a-copy commands: the display name of the copy just written.
struct Copied {
    std::string name;
};

inline nlohmann::ordered_json to_json(const Copied& c) {
    return nlohmann::ordered_json{{"name", c.name}};
}

}  // namespace tavoombra
