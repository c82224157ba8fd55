// The pass's steps for signature styles: each style the page sent, the new ones, and the styles
// that arrive from other devices.
#include "sync/items.hpp"
#include "sync/pass.hpp"
#include "tavo-vault/vault.hpp"

namespace tavoombra::sync {
namespace {

constexpr std::size_t kShortId = 8;

// Facts for a style that now matches the account. The hash must be that of the style as it is
// emitted with these facts, since the next pass finds a local edit by comparing hash_of(a) with
// it.
AppearanceSync synced(const Pass& p, const std::string& item, std::uint64_t rev, std::string hash) {
    return AppearanceSync{false, item, rev, p.vault, std::move(hash)};
}

// The style keeps the "sync" it had, so the next pass tries again.
void keep_failed(Pass& p, Json& a, const AppearanceSync& s, const Fail& fail) {
    // Reads the id before the style is moved on the next line. The status entry also stops
    // send_new_styles from sending the same style again in this pass.
    p.out.status[style_id(a)] = item_words(fail);
    p.emit(std::move(a), s);
    p.failed(fail);
}

// With done or failed the style has been emitted and moved from. With rev it is untouched and not
// yet in the output, so the caller must still place it.
enum class Sent { done, failed, rev };

// Moves the style into the output unless the account's revision moved (Sent::rev).
Sent send(Pass& p, Json& a, const AppearanceSync& s, const std::string& item, std::uint64_t base,
          bool rev_takes) {
    // Sealed for the revision this write should become: with base 4 the envelope is made for
    // revision 5. A reader opens it with the revision the account reports, so the two have to
    // agree.
    auto envelope =
        seal_json(p.key, tavo_vault::kKindAppearance, item, base + 1, appearance_plain(a));
    if (!envelope) {
        keep_failed(p, a, s, envelope.fail());
        return Sent::failed;
    }
    auto rev =
        p.remote.put_item(item, std::string(tavo_vault::kKindAppearance), base, envelope.value());
    if (!rev) {
        // Only a caller that can fall back to take passes rev_takes. For the others a moved
        // revision is an ordinary failure, and the style is kept as it was.
        if (rev_takes && rev.fail().is<Rev>()) return Sent::rev;
        keep_failed(p, a, s, rev.fail());
        return Sent::failed;
    }
    ++p.out.sent;
    std::string hash = hash_of(a);
    p.emit_with(std::move(a), synced(p, item, rev.value(), std::move(hash)));
    return Sent::done;
}

// Removes the account's item, then marks the style as local. After a stopping failure the style
// keeps its old facts, item id included, so the next pass can try the removal again.
void switch_off(Pass& p, Json& a, const AppearanceSync& s) {
    if (s.uuid && p.listed.count(*s.uuid)) {
        p.listed.erase(*s.uuid);
        auto done = p.delete_item(*s.uuid);
        if (!done && done.fail().stopping()) {
            p.failed(done.fail());
            p.emit(std::move(a), s);
            return;
        }
    }
    // Fresh facts carry no item id, so the next pass has nothing to delete for this style.
    AppearanceSync off;
    off.off = true;
    p.out.status[style_id(a)] = "Local only";
    p.emit_with(std::move(a), off);
}

// The local edit, kept beside the account's version under a new id and a name that says
// where it came from.
Json conflict_copy(const Pass& p, const Json& a, const std::string& fresh) {
    // With style id "s1", a fresh id starting "a1b2c3d4", name "Work" and device "Laptop", the
    // copy becomes "s1-a1b2c3d4", named "Work (from Laptop)". Its facts are empty, so
    // send_new_styles treats it as a new style and gives it an item id of its own.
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

// Puts the account's version in the local style's place under the local id. The output is not
// touched until the item is fetched and opened, so a failure before that leaves the local style
// standing.
void take(Pass& p, Json& a, const AppearanceSync& s, const std::string& item, std::uint64_t known) {
    auto got = p.remote.get_item(item);
    if (!got) return keep_failed(p, a, s, got.fail());
    auto plain = open_json(p.key, tavo_vault::kKindAppearance, item, got->rev, got->envelope);
    if (!plain) return keep_failed(p, a, s, Fail(Other{plain.error()}));
    Json style = plain->is_object() && plain->contains("style") ? (*plain)["style"] : Json();
    const std::string id = style_id(a);
    if (style.is_object()) style["id"] = id;
    const std::string mine = hash_of(a);
    // Without a known revision there is no shared starting point, so the local style counts as
    // edited. A copy is still made only if the two versions differ: the same edit made on two
    // devices leaves one style.
    const bool edited = known == 0 || mine != s.hash;
    std::optional<std::string> fresh;
    if (edited && mine != hash_of(style)) {
        auto made = tavo_vault::new_item_id();
        // Without a name for the copy the local edit stays as it is, to be tried again.
        if (!made) {
            p.out.status[id] = std::string(tavo_vault::text(made.error()));
            p.emit(std::move(a), s);
            return;
        }
        fresh = *made;
    }
    std::string hash = hash_of(style);
    p.emit_with(std::move(style), synced(p, item, got->rev, std::move(hash)));
    ++p.out.received;
    if (fresh) {
        // The local style must not have been moved from before this, because the copy is built
        // from it. It follows the account's version in the output.
        p.emit(conflict_copy(p, a, *fresh), AppearanceSync{});
        ++p.out.copies;
    }
}

}  // namespace

// Compares the revision this device last saw with the listed one. If they are equal, a local edit
// is sent and anything else stays; if they differ, the account's version is taken. With known 3,
// listed 3 and an edit, base 3 is sent; with listed 5, take runs and keeps the edit as a copy.
void sync_appearance(Pass& p, Json a, const AppearanceSync& s) {
    if (p.stop) return p.emit(std::move(a), s);
    if (s.off) return switch_off(p, a, s);
    // A revision counts only within its own vault. One recorded under another vault becomes 0,
    // which also makes the style count as changed.
    const std::uint64_t known = s.vault == p.vault ? s.rev : 0;
    auto made = item_id_for(s.uuid);
    if (!made) {
        p.out.status[style_id(a)] = std::string(tavo_vault::text(made.error()));
        return p.emit(std::move(a), s);
    }
    const std::string item = std::move(*made);
    const bool changed = known == 0 || hash_of(a) != s.hash;
    auto listed = p.listed.find(item);
    if (listed == p.listed.end()) {
        // An item gone from the list was deleted elsewhere. An unchanged style goes with it,
        // simply by not being emitted; an edited one is sent again from base 0, so the edit
        // survives.
        if (changed)
            send(p, a, s, item, 0, false);
        else
            ++p.out.removed;
        return;
    }
    listed->second.seen = true;
    if (listed->second.rev == known) {
        if (!changed) {
            // Most styles of most passes: already carrying exactly these facts.
            const bool as_is = s.uuid == item && s.vault == p.vault;
            if (as_is)
                p.emit(std::move(a), s);
            else
                p.emit_with(std::move(a), synced(p, item, known, s.hash));
            return;
        }
        // The item can move between the listing and this write. Only then does control go on to
        // take; otherwise send has already emitted the style.
        if (send(p, a, s, item, known, true) != Sent::rev) return;
    }
    take(p, a, s, item, known);
}

// Rebuilds the output in the same order, sending styles that have no item yet. Both lists are
// moved out first because emit and send append to them; entry i of one belongs to entry i of the
// other.
void send_new_styles(Pass& p) {
    Json earlier = std::move(p.output);
    std::vector<AppearanceSync> facts = std::move(p.output_sync);
    p.output = Json::array();
    p.output.get_ref<Json::array_t&>().reserve(earlier.size());
    p.output_sync.clear();
    for (std::size_t i = 0; i < facts.size(); ++i) {
        Json& a = earlier[i];
        const AppearanceSync& s = facts[i];
        std::optional<std::string> fresh;
        // The stop flag is read anew for each style, so the rest pass through unsent once it is
        // set.
        const bool send_it = !p.stop && !s.off && !s.uuid && !p.out.status.count(style_id(a));
        if (send_it) {
            if (auto made = tavo_vault::new_item_id()) fresh = *made;
        }
        if (!fresh) {
            p.emit(std::move(a), s);
            continue;
        }
        send(p, a, s, *fresh, 0, false);
    }
}

void receive_appearance(Pass& p, const std::string& item, std::uint64_t rev, const Json& plain) {
    auto found = plain.is_object() ? plain.find("style") : plain.end();
    if (found == plain.end() || !found->is_object()) return;
    Json style = *found;
    std::string id = style_id(style);
    // Ids must stay unique in the output. On a clash, or with no id, an item starting "1f2e3d4c"
    // gives "s1f2e3d4c". The id is set before hashing, so the hash belongs to the style as
    // emitted.
    for (const Json& a : p.output)
        if (!id.empty() && style_id(a) == id) id.clear();
    if (id.empty()) id = "s" + item.substr(0, kShortId);
    style["id"] = id;
    std::string hash = hash_of(style);
    p.emit_with(std::move(style), synced(p, item, rev, std::move(hash)));
    p.see(item);
    ++p.out.received;
}

}  // namespace tavoombra::sync
