/*
 * Answers the account's calls from memory, holding one vault record and a map of items. Each call
 * first goes through request(), which logs its text and may return a planted failure before stored
 * data is read or changed. A write must name the current revision, 0 when nothing is stored, and
 * raises it by one.
 */
#include "memory_remote.hpp"

namespace engine_test {

// With skip at 2, two matching requests pass and the third fails, after which the fault is gone.
void MemoryRemote::fail_next(std::string prefix, Fail fail, std::size_t skip) {
    faults_.push_back({std::move(prefix), std::move(fail), false, skip});
}

void MemoryRemote::fail_always(std::string prefix, Fail fail) {
    faults_.push_back({std::move(prefix), std::move(fail), true});
}

std::size_t MemoryRemote::count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : requests)
        if (r.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Faults are tried in the order they were added, matched by the start of the text. A failed
// request is still logged, so tests see the attempt.
std::optional<Fail> MemoryRemote::request(std::string text) {
    if (cost) cost();
    requests.push_back(text);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (text.rfind(it->prefix, 0) != 0) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // The failure is copied out first because erase destroys the entry it sits in.
        Fail fail = it->fail;
        if (!it->always) faults_.erase(it);
        return fail;
    }
    return std::nullopt;
}

Answer<Listing> MemoryRemote::list() {
    if (auto f = request("list")) return *f;
    Listing l;
    l.vault = vault;
    for (const auto& [id, item] : items) l.items.push_back({id, item.rev});
    return l;
}

Answer<VaultText> MemoryRemote::get_vault() {
    if (auto f = request("get-vault")) return *f;
    if (!vault) return Fail(VaultGone{});
    return VaultText{record_, vault->rev};
}

Answer<std::uint64_t> MemoryRemote::put_vault(std::uint64_t base_rev, const std::string& record) {
    if (auto f = request("put-vault " + std::to_string(base_rev))) return *f;
    std::uint64_t now = vault ? vault->rev : 0;
    if (base_rev != now) return Fail(Rev{now});
    record_ = record;
    if (!vault) vault = ListedVault{};
    vault->rev = now + 1;
    return vault->rev;
}

Answer<Done> MemoryRemote::delete_vault() {
    if (auto f = request("delete-vault")) return *f;
    vault.reset();
    // Deleting the vault takes the items with it.
    items.clear();
    return Done{};
}

Answer<ItemText> MemoryRemote::get_item(const std::string& id) {
    if (auto f = request("get " + id)) return *f;
    auto it = items.find(id);
    if (it == items.end()) return Fail(Missing{});
    return ItemText{it->second.kind, it->second.envelope, it->second.rev};
}

Answer<std::uint64_t> MemoryRemote::put_item(const std::string& id, const std::string& kind,
                                             std::uint64_t base_rev, const std::string& envelope) {
    if (auto f = request("put " + id + " " + kind + " " + std::to_string(base_rev))) return *f;
    auto it = items.find(id);
    std::uint64_t now = it == items.end() ? 0 : it->second.rev;
    // A first put with base 0 stores revision 1. Repeating it with base 0 answers Rev{1} and
    // leaves the stored item untouched.
    if (base_rev != now) return Fail(Rev{now});
    items[id] = StoredItem{kind, envelope, now + 1};
    return now + 1;
}

Answer<Done> MemoryRemote::delete_item(const std::string& id) {
    if (auto f = request("delete " + id)) return *f;
    if (!items.erase(id)) return Fail(Missing{});
    return Done{};
}

}  // namespace engine_test
