// What sync.json holds: the vault this device syncs with, its record, the records of earlier
// vaults and what the last pass left synced.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace tavoombra::sync {

struct State {
    std::optional<std::string> vault_id;     // none: sync is off on this device
    std::set<std::string> known;             // item ids the last pass left synced
    std::string last_run;                    // YYYY-MM-DDTHH:MM:SSZ, empty before the first pass
    std::optional<std::string> record;       // compact JSON text of the vault record
    std::map<std::string, std::string> old;  // vault id -> record text of earlier vaults
};

}  // namespace tavoombra::sync
