// The pass's steps for signature styles: each style the page sent, the new ones, and the styles
// that arrive from other devices.
#include "sync/items.hpp"
#include "sync/pass.hpp"
#include "tavo-vault/vault.hpp"

namespace tavoombra::sync {
namespace {

constexpr std::size_t kShortId = 8;

AppearanceSync synced(const Pass& p, const std::string& item, std::uint64_t rev, std::string hash) {
    return AppearanceSync{false, item, rev, p.vault, std::move(hash)};
}

// The style keeps the "sync" it had, so the next pass tries again.
void keep_failed(Pass& p, const Json& a, const Fail& fail) {
    p.out.status[style_id(a)] = item_words(fail);
    p.output.push_back(a);
    p.failed(fail);
}

enum class Sent { done, failed, rev };

Sent send(Pass& p, const Json& a, const std::string& item, std::uint64_t base, bool rev_takes) {
    auto envelope =
        seal_json(p.key, tavo_vault::kKindAppearance, item, base + 1, appearance_plain(a));
    if (!envelope) {
        keep_failed(p, a, envelope.fail());
        return Sent::failed;
    }
    auto rev =
        p.remote.put_item(item, std::string(tavo_vault::kKindAppearance), base, envelope.value());
    if (!rev) {
        if (rev_takes && rev.fail().is<Rev>()) return Sent::rev;
        keep_failed(p, a, rev.fail());
        return Sent::failed;
    }
    ++p.out.sent;
    p.output.push_back(with_sync(a, synced(p, item, rev.value(), hash_of(a))));
    return Sent::done;
}

void switch_off(Pass& p, const Json& a, const AppearanceSync& s) {
    if (s.uuid && p.listed.count(*s.uuid)) {
        p.listed.erase(*s.uuid);
        auto done = p.delete_item(*s.uuid);
        if (!done && done.fail().stopping()) {
            p.failed(done.fail());
            p.output.push_back(a);
            return;
        }
    }
    AppearanceSync off;
    off.off = true;
    p.output.push_back(with_sync(a, off));
    p.out.status[style_id(a)] = "Local only";
}

// The local edit, kept beside the account's version under a new id and a name that says
// where it came from.
Json conflict_copy(const Pass& p, const Json& a, const std::string& fresh) {
    Json copy = bare(a);
    if (copy.is_object()) {
        auto name = copy.find("name");
        std::string local =
            name != copy.end() && name->is_string() ? name->get<std::string>() : "Signature";
        copy["id"] = style_id(a) + "-" + fresh.substr(0, kShortId);
        copy["name"] = local + " (from " + p.device + ")";
    }
    return with_sync(copy, AppearanceSync{});
}

void take(Pass& p, const Json& a, const AppearanceSync& s, const std::string& item,
          std::uint64_t known) {
    auto got = p.remote.get_item(item);
    if (!got) return keep_failed(p, a, got.fail());
    auto plain = open_json(p.key, tavo_vault::kKindAppearance, item, got->rev, got->envelope);
    if (!plain) return keep_failed(p, a, Fail(Other{plain.error()}));
    Json style = plain->is_object() && plain->contains("style") ? (*plain)["style"] : Json();
    const std::string id = style_id(a);
    if (style.is_object()) style["id"] = id;
    const std::string mine = hash_of(a);
    const bool edited = known == 0 || mine != s.hash;
    std::optional<std::string> fresh;
    if (edited && mine != hash_of(style)) {
        auto made = tavo_vault::new_item_id();
        // Without a name for the copy the local edit stays as it is, to be tried again.
        if (!made) {
            p.out.status[id] = std::string(tavo_vault::text(made.error()));
            p.output.push_back(a);
            return;
        }
        fresh = *made;
    }
    p.output.push_back(
        style.is_object() ? with_sync(style, synced(p, item, got->rev, hash_of(style))) : style);
    ++p.out.received;
    if (fresh) {
        p.output.push_back(conflict_copy(p, a, *fresh));
        ++p.out.copies;
    }
}

}  // namespace

void sync_appearance(Pass& p, const Json& a) {
    if (p.stop) {
        p.output.push_back(a);
        return;
    }
    const AppearanceSync s = sync_of(a);
    if (s.off) return switch_off(p, a, s);
    const std::uint64_t known = s.vault == p.vault ? s.rev : 0;
    auto made = item_id_for(s.uuid);
    if (!made) {
        p.out.status[style_id(a)] = std::string(tavo_vault::text(made.error()));
        p.output.push_back(a);
        return;
    }
    const std::string item = *made;
    p.seen.insert(item);
    const bool changed = known == 0 || hash_of(a) != s.hash;
    auto listed = p.listed.find(item);
    if (listed == p.listed.end()) {
        if (changed)
            send(p, a, item, 0, false);
        else
            ++p.out.removed;
        return;
    }
    if (listed->second == known) {
        if (!changed) {
            p.output.push_back(with_sync(a, synced(p, item, known, s.hash)));
            return;
        }
        if (send(p, a, item, known, true) != Sent::rev) return;
    }
    take(p, a, s, item, known);
}

void send_new_styles(Pass& p) {
    Json earlier = std::move(p.output);
    p.output = Json::array();
    for (const Json& a : earlier) {
        const AppearanceSync s = sync_of(a);
        if (p.stop || s.off || s.uuid || p.out.status.count(style_id(a))) {
            p.output.push_back(a);
            continue;
        }
        auto made = tavo_vault::new_item_id();
        if (!made) {
            p.output.push_back(a);
            continue;
        }
        p.seen.insert(*made);
        send(p, a, *made, 0, false);
    }
}

void receive_appearance(Pass& p, const std::string& item, std::uint64_t rev, const Json& plain) {
    auto found = plain.is_object() ? plain.find("style") : plain.end();
    if (found == plain.end() || !found->is_object()) return;
    Json style = *found;
    std::string id = style_id(style);
    for (const Json& a : p.output)
        if (!id.empty() && style_id(a) == id) id.clear();
    if (id.empty()) id = "s" + item.substr(0, kShortId);
    style["id"] = id;
    p.output.push_back(with_sync(style, synced(p, item, rev, hash_of(style))));
    p.seen.insert(item);
    ++p.out.received;
}

}  // namespace tavoombra::sync
