// What sync.json holds: the vault this device syncs with, its record, the records of earlier
// vaults and what the last pass left synced.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavoombra::sync {

struct State {
    std::optional<std::string> vault_id;     // none: sync is off on this device
    std::set<std::string> known;             // item ids the last pass left synced
    std::string last_run;                    // YYYY-MM-DDTHH:MM:SSZ, empty before the first pass
    std::optional<std::string> record;       // compact JSON text of the vault record
    std::map<std::string, std::string> old;  // vault id -> record text of earlier vaults
};

// The file form: two-space indentation, keys "vaultId", "known", "lastRun", "record", "old" in
// that order, "known" and the keys of "old" in byte order, "record" and "old" left out when
// empty, no final line break.
std::string state_text(const State& state);

// The state a file holds. Every key may be missing (its empty value), unknown keys are
// ignored; text that is not a JSON object, a key given twice at any depth or a value of the
// wrong type gives none.
std::optional<State> state_from_text(std::string_view text);

}  // namespace tavoombra::sync
