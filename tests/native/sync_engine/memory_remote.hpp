// The account's signature store in memory, for the sync pass's tests and benchmark: revisions
// as the account keeps them, every request recorded, failures scripted per request.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/remote.hpp"

namespace engine_test {

using namespace tavoombra::sync;

struct StoredItem {
    std::string kind, envelope;
    std::uint64_t rev = 0;
};

class MemoryRemote : public Remote {
public:
    std::optional<ListedVault> vault;
    std::map<std::string, StoredItem> items;
    // "list", "get <id>", "put <id> <kind> <base>", "delete <id>", "get-vault", "put-vault
    // <base>", "delete-vault", in the order they came.
    std::vector<std::string> requests;
    // Runs before every request: what one request costs (a benchmark's sleep).
    std::function<void()> cost;

    // A request whose text begins with `prefix` fails with `fail` once: the next one, or the
    // one after `skip` more such requests went through.
    void fail_next(std::string prefix, Fail fail, std::size_t skip = 0);
    // Every request whose text begins with `prefix` fails with `fail`.
    void fail_always(std::string prefix, Fail fail);
    // Requests whose text begins with `prefix`.
    std::size_t count(const std::string& prefix) const;

    Answer<Listing> list() override;
    Answer<VaultText> get_vault() override;
    Answer<std::uint64_t> put_vault(std::uint64_t base_rev, const std::string& record) override;
    Answer<Done> delete_vault() override;
    Answer<ItemText> get_item(const std::string& id) override;
    Answer<std::uint64_t> put_item(const std::string& id, const std::string& kind,
                                   std::uint64_t base_rev, const std::string& envelope) override;
    Answer<Done> delete_item(const std::string& id) override;

private:
    struct Fault {
        std::string prefix;
        Fail fail;
        bool always;
        std::size_t skip = 0;
    };
    // The scripted failure of this request, when one applies.
    std::optional<Fail> request(std::string text);

    std::deque<Fault> faults_;
    std::string record_;
};

}  // namespace engine_test
