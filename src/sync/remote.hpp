// The account's signature store as the sync pass sees it: one vault record and items of
// opaque sealed envelopes, each with a revision the account raises on every write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavoombra::sync {

// Why one remote operation (or a sync pass) did not succeed.
struct SignedOut {};
struct Rate {
    std::uint64_t seconds = 60;
};
struct Rev {
    std::uint64_t rev = 0;  // the account's current revision; 0 when it gave none
};
struct VaultGone {};
struct Missing {};
struct Quota {};
struct Offline {
    std::string text;
};
struct Other {
    std::string text;
};

class Fail {
public:
    using Kind = std::variant<SignedOut, Rate, Rev, VaultGone, Missing, Quota, Offline, Other>;

    Fail(Kind kind) : kind_(std::move(kind)) {}

    const Kind& kind() const { return kind_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind_);
    }

    // "kind:sentence" for the page (Other's text as it stands).
    std::string words() const;
    // Signed out, rate, vault gone and offline end a pass's remote work; the rest concern one item.
    bool stopping() const;

private:
    Kind kind_;
};

// A value, or the failure of the request that should have given it.
template <class T>
class Answer {
public:
    Answer(T value) : v_(std::move(value)) {}
    Answer(Fail fail) : v_(std::move(fail)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T* operator->() { return &value(); }
    const Fail& fail() const { return std::get<1>(v_); }

private:
    std::variant<T, Fail> v_;
};

struct Done {};

struct Listed {
    std::string id;
    std::uint64_t rev = 0;
};

struct ListedVault {
    std::string id;
    std::uint64_t rev = 0;
};

struct Listing {
    std::optional<ListedVault> vault;
    std::vector<Listed> items;
};

struct VaultText {
    std::string record;  // compact JSON text of the record
    std::uint64_t rev = 0;
};

struct ItemText {
    std::string kind;
    std::string envelope;  // compact JSON text of the envelope
    std::uint64_t rev = 0;
};

// The account's store; every operation blocks until answered (call it from a worker only).
class Remote {
public:
    virtual ~Remote() = default;

    virtual Answer<Listing> list() = 0;
    virtual Answer<VaultText> get_vault() = 0;
    virtual Answer<std::uint64_t> put_vault(std::uint64_t base_rev, const std::string& record) = 0;
    virtual Answer<Done> delete_vault() = 0;
    virtual Answer<ItemText> get_item(const std::string& id) = 0;
    virtual Answer<std::uint64_t> put_item(const std::string& id, const std::string& kind,
                                           std::uint64_t base_rev, const std::string& envelope) = 0;
    virtual Answer<Done> delete_item(const std::string& id) = 0;
};

}  // namespace tavoombra::sync
