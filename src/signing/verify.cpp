// Checking a file: the signature dictionaries of every revision found, each read as it stands
// in the revision it signs, and each signature judged.
#include "signing/verify.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <variant>

#include "signing/certs_detail.hpp"
#include "signing/pades.hpp"
#include "signing/signing.hpp"
#include "signing/verify_revisions.hpp"
#include "utf8.hpp"

namespace tavoombra::signing::verify {

namespace {

namespace detail = certs::detail;
using Kind = CmsVerdict::Kind;
using Json = nlohmann::ordered_json;

constexpr const char* kCannotRead =
    "Ombra cannot read this file's structure to check its signatures (";
constexpr const char* kBadRange = "its byte range does not describe the file";
constexpr const char* kUnreadable = "its signature data cannot be read";
constexpr const char* kRemoved = "a later change removed or replaced it";
constexpr const char* kNoContents = "its dictionary holds no signature data";
constexpr const char* kContentsElsewhere = "its signature data is kept outside its dictionary";
constexpr std::string_view kRangeKey = "/ByteRange";
constexpr double kMinVisible = 0.5;

const char* const kDetached[] = {"adbe.pkcs7.detached", "ETSI.CAdES.detached"};

// The problems of the kinds that are not checked.
std::string kind_problem(const std::string& kind) {
    if (kind == "ETSI.RFC3161") return "it is a document timestamp, which Ombra does not check yet";
    if (kind == "adbe.pkcs7.sha1") return "it uses SHA-1, which is no longer safe to rely on";
    if (kind == "adbe.x509.rsa_sha1")
        return "it is an old kind of signature (adbe.x509.rsa_sha1) that Ombra does not check";
    return "it is a kind of signature Ombra does not know (" + kind + ")";
}

bool is_white(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

struct Range {
    std::size_t a = 0, b = 0, c = 0;
    auto operator<=>(const Range&) const = default;
};

// Hashes of signed byte ranges, each range hashed once per digest, sharing the work of ranges
// that begin alike: the state of a hash over [0, a) is kept for every a met, and a longer
// first range goes on from the longest kept one below it. Later signatures sign everything an
// earlier one did, so a file with three signatures is read about once.
class FileDigests {
public:
    explicit FileDigests(View file) : file_(file) {}

    Bytes digest(const EVP_MD* md, const Range& r) {
        auto [it, fresh] = done_.try_emplace({md, r});
        if (fresh) it->second = compute(md, r);
        return it->second;
    }

private:
    Bytes compute(const EVP_MD* md, const Range& r) {
        auto& kept = prefixes_[md];
        detail::MdCtx ctx(EVP_MD_CTX_new());
        if (!ctx) return {};
        auto below = kept.upper_bound(r.a);
        std::size_t from = 0;
        bool ok = true;
        if (below == kept.begin()) {
            ok = EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
        } else {
            --below;
            from = below->first;
            ok = EVP_MD_CTX_copy_ex(ctx.get(), below->second.get()) == 1;
        }
        ok = ok && EVP_DigestUpdate(ctx.get(), file_.data() + from, r.a - from) == 1;
        if (ok && from != r.a) {
            detail::MdCtx snapshot(EVP_MD_CTX_new());
            if (snapshot && EVP_MD_CTX_copy_ex(snapshot.get(), ctx.get()) == 1)
                kept.emplace(r.a, std::move(snapshot));
        }
        ok = ok && EVP_DigestUpdate(ctx.get(), file_.data() + r.b, r.c) == 1;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &n) == 1;
        return ok ? Bytes(out, out + n) : Bytes();
    }

    View file_;
    std::map<const EVP_MD*, std::map<std::size_t, detail::MdCtx>> prefixes_;
    std::map<std::pair<const EVP_MD*, Range>, Bytes> done_;
};

class SignedRanges : public SignedBytes {
public:
    SignedRanges(FileDigests& digests, View file, const Range& r)
        : digests_(digests), file_(file), r_(r) {}
    Bytes digest(const EVP_MD* md) override { return digests_.digest(md, r_); }
    std::array<View, 2> ranges() const override {
        return {file_.first(r_.a), file_.subspan(r_.b, r_.c)};
    }

private:
    FileDigests& digests_;
    View file_;
    Range r_;
};

// What a signature's bytes say, whichever dictionary names them.
struct Judged {
    std::string status, integrity, problem;
    bool trusted = false;
    std::optional<certs::CertInfo> certificate;
    std::optional<std::string> certificate_der;
};

// The work of one check shared between signature dictionaries: the gaps decoded, the digests
// and the verdicts of each byte range, each done once however many dictionaries name it.
class Shared {
public:
    Shared(View file, const std::set<std::string>& trusted)
        : file_(file), trusted_(trusted), digests_(file) {}

    View file() const { return file_; }
    // The hex string between the "<" at a and the ">" at b - 1, decoded; none when it is not
    // one.
    const std::optional<Bytes>& gap(std::size_t a, std::size_t b) {
        auto [it, fresh] = gaps_.try_emplace({a, b});
        if (fresh) it->second = unhex(file_.subspan(a + 1, b - a - 2));
        return it->second;
    }
    const Judged& judged(const Range& r, const std::string& kind) {
        auto [it, fresh] = judged_.try_emplace({r, kind});
        if (fresh) it->second = judge_bytes(r, kind);
        return it->second;
    }

private:
    Judged judge_bytes(const Range& r, const std::string& kind);
    Judged judge_data(const Range& r);

    View file_;
    const std::set<std::string>& trusted_;
    FileDigests digests_;
    std::map<std::pair<std::size_t, std::size_t>, std::optional<Bytes>> gaps_;
    std::map<std::pair<Range, std::string>, Judged> judged_;
};

Judged verdict(const char* status, const char* integrity, std::string problem = "") {
    return Judged{status, integrity, std::move(problem), false, std::nullopt, std::nullopt};
}

Judged Shared::judge_bytes(const Range& r, const std::string& kind) {
    Judged j = std::find(std::begin(kDetached), std::end(kDetached), kind) != std::end(kDetached)
                   ? judge_data(r)
                   : verdict("cannot", "cannot", kind_problem(kind));
    if (j.status == "valid" && !j.trusted) j.status = "unknown";
    return j;
}

// Judges the signature data in the gap of a good byte range.
Judged Shared::judge_data(const Range& r) {
    const Bytes& data = *gap(r.a, r.b);
    auto prefix = der_prefix(data);
    if (!prefix) return verdict("cannot", "cannot", kUnreadable);
    // What the string holds after the signature (padding, or text some signers leave there)
    // is not signed, but it is inside the string: it cannot carry PDF objects.
    SignedRanges ranges(digests_, file_, r);
    CmsVerdict v = check_cms(*prefix, ranges);
    Judged j;
    switch (v.kind) {
        case Kind::verified:
            j = r.b + r.c == file_.size() ? verdict("valid", "intact")
                                          : verdict("changed", "changed");
            break;
        case Kind::mismatch:
            j = verdict("invalid", "altered", v.problem);
            break;
        case Kind::unchecked:
            j = verdict("cannot", "cannot", v.problem);
            break;
    }
    if (v.certificate) {
        j.certificate_der = pades::base64_encode(*v.certificate);
        if (auto info = certs::cert_info(*v.certificate)) {
            j.trusted = trusted_.count(info->fingerprint) != 0;
            j.certificate = std::move(*info);
        }
    }
    return j;
}

void apply(Status& s, const Judged& j) {
    s.status = j.status;
    s.integrity = j.integrity;
    s.problem = j.problem;
    s.trusted = j.trusted;
    s.certificate = j.certificate;
    s.certificate_der = j.certificate_der;
    if (j.certificate && !j.certificate->name.empty()) s.signer = j.certificate->name;
}

// Whether the bytes before `at` end with the key /Contents (white space after it skipped): the
// hex string at `at` is a /Contents value as written, not a string elsewhere that holds the
// same bytes.
bool after_contents_key(View file, std::size_t at) {
    constexpr std::string_view kKey = "/Contents";
    while (at > 0 && is_white(file[at - 1])) --at;
    return at >= kKey.size() &&
           std::memcmp(file.data() + at - kKey.size(), kKey.data(), kKey.size()) == 0;
}

// The byte range [0 a b c] when it describes the file: the gap between the ranges is exactly
// a /Contents hex string ("<" to ">", nothing but hex digits and white space between) that
// decodes to the dictionary's /Contents, written in the dictionary itself. Otherwise why not.
std::variant<Range, const char*> range_of(const std::vector<std::int64_t>& r, Shared& shared,
                                          QPDFObjectHandle dict) {
    QPDFObjectHandle contents = dict.getKey("/Contents");
    if (contents.isNull()) return kNoContents;
    if (contents.isIndirect()) return kContentsElsewhere;
    if (r.size() != 4 || r[0] != 0 || r[1] < 0 || r[2] < 0 || r[3] < 0 || r[1] >= r[2])
        return kBadRange;
    const View file = shared.file();
    const auto n = static_cast<std::uint64_t>(file.size());
    const auto a = static_cast<std::uint64_t>(r[1]), b = static_cast<std::uint64_t>(r[2]),
               c = static_cast<std::uint64_t>(r[3]);
    std::uint64_t end = 0;
    if (a >= n || __builtin_add_overflow(b, c, &end) || end > n || b - 1 >= n) return kBadRange;
    if (file[a] != '<' || file[b - 1] != '>' || !after_contents_key(file, a)) return kBadRange;
    if (!contents.isString()) return kBadRange;
    const auto& gap = shared.gap(a, b);
    if (!gap) return kBadRange;
    const std::string parsed = contents.getStringValue();
    if (gap->size() != parsed.size() || std::memcmp(gap->data(), parsed.data(), gap->size()) != 0)
        return kBadRange;
    return Range{a, b, c};
}

void place(Status& s, Revision& rev, QPDFObjGen signature) {
    const Layout& l = rev.layout();
    auto held = l.field_of_value.find(signature);
    if (held == l.field_of_value.end()) return;
    const pades::Field& field = l.fields[held->second];
    s.field = field.name;
    if (field.widgets.empty()) return;
    const QPDFObjGen widget = field.widgets.front();
    try {
        QPDFObjectHandle w = rev.doc().getObject(widget);
        if (auto p = l.widget_pages.find(widget); p != l.widget_pages.end()) {
            s.page = p->second;
        } else if (QPDFObjectHandle p = w.getKey("/P"); p.isIndirect()) {
            if (auto n = l.pages.find(p.getObjGen()); n != l.pages.end()) s.page = n->second;
        }
        QPDFObjectHandle rect = w.getKey("/Rect");
        if (rect.isIndirect() || !rect.isArray()) return;
        auto r = numbers(rect);
        s.visible = r.size() == 4 && std::abs(static_cast<double>(r[2]) - r[0]) > kMinVisible &&
                    std::abs(static_cast<double>(r[3]) - r[1]) > kMinVisible;
    } catch (const std::exception&) {
        s.visible = false;
    }
}

// The /P of the dictionary's DocMDP transform: a certification signature's permissions, 2 when
// it names none that is valid. None for an approval signature.
std::optional<int> certification(QPDFObjectHandle dict) {
    QPDFObjectHandle references = dict.getKey("/Reference");
    if (!references.isArray()) return std::nullopt;
    for (QPDFObjectHandle r : references.aitems()) {
        if (!r.isDictionary()) continue;
        QPDFObjectHandle method = r.getKey("/TransformMethod");
        if (!method.isName() || method.getName() != "/DocMDP") continue;
        QPDFObjectHandle p = r.getKey("/TransformParams").getKey("/P");
        const auto level = p.isInteger() ? p.getIntValue() : 0;
        return level >= 1 && level <= 3 ? static_cast<int>(level) : 2;
    }
    return std::nullopt;
}

std::optional<int> certification_of(QPDFObjectHandle dict) {
    try {
        return certification(dict);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The certification the catalog's /Perms /DocMDP dictionary names: none allowed when its
// transform parameters say /P 1, else by its DocMDP transform.
std::optional<int> catalog_certification(QPDF& doc) {
    if (pades::certified_no_changes(doc)) return 1;
    try {
        QPDFObjectHandle docmdp = doc.getTrailer().getKey("/Root").getKey("/Perms").getKey("/DocMDP");
        return docmdp.isDictionary() ? certification(docmdp) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A byte range [0 a b c] whose second range ends past the file's end.
bool runs_past(const std::vector<std::int64_t>& r, std::size_t n) {
    if (r.size() != 4 || r[2] < 0 || r[3] < 0) return false;
    std::uint64_t end = 0;
    return __builtin_add_overflow(static_cast<std::uint64_t>(r[2]),
                                  static_cast<std::uint64_t>(r[3]), &end) ||
           end > n;
}

void describe(Status& s, QPDF& doc, QPDFObjectHandle dict) {
    QPDFObjectHandle sub = dict.getKey("/SubFilter");
    if (!sub.isIndirect() && sub.isName())
        s.kind = utf8::lossy(std::string_view(sub.getName()).substr(1));
    QPDFObjectHandle m = dict.getKey("/M");
    if (!m.isIndirect() && m.isString()) {
        if (auto t = parse_pdf_date(pades::decode_text(m.getStringValue()))) s.signed_at = iso(*t);
    }
    s.signer = string(doc, dict, "/Name");
    s.reason = string(doc, dict, "/Reason");
    s.location = string(doc, dict, "/Location");
    s.certification = certification_of(dict);
}

// One definition of a signature dictionary: an object as one revision defines it, and the
// object whose reading stands for it (itself, or one written alike before it).
struct Definition {
    Revision* revision;
    QPDFObjGen object;
    QPDFObjGen read;
};

// Whether the object's latest definition is written inside the bytes that end at `end`.
bool written_before(Revision& latest, QPDFObjGen og, std::uint64_t end) {
    auto entry = latest.xref().find(og);
    return entry != latest.xref().end() && entry->second.getType() == 1 &&
           entry->second.getOffset() >= 0 &&
           static_cast<std::uint64_t>(entry->second.getOffset()) < end;
}

// A latest definition that already stands as its good byte range signed it, so that the signed
// revision need not be loaded: the dictionary is written inside the signed bytes (nothing
// written there can hold the signature made over them but the dictionary that was signed),
// and so is the field that holds it now.
bool stands_as_signed(Revision& latest, const Definition& d, std::uint64_t end) {
    if (d.revision != &latest || !written_before(latest, d.read, end)) return false;
    const Layout& l = latest.layout();
    auto held = l.field_of_value.find(d.object);
    return held != l.field_of_value.end() &&
           written_before(latest, l.fields[held->second].object, end);
}

// A signature dictionary as it stands in the revision its good byte range signs (the file's
// bytes up to where its second range ends): the object of the same number there when it
// names the same range, else the first there that does. The definition itself when that
// revision does not load or holds neither.
Definition covered(Revisions& revisions, const Definition& d,
                   const std::vector<std::int64_t>& range) {
    if (stands_as_signed(revisions.latest(), d, static_cast<std::uint64_t>(range[2] + range[3])))
        return d;
    Revision* signed_revision = revisions.at(static_cast<std::size_t>(range[2] + range[3]));
    if (!signed_revision) return d;
    if (auto same = signed_revision->signature(d.object); same && byte_range(*same) == range)
        return {signed_revision, d.object, d.object};
    if (auto other = signed_revision->signature_with(range))
        return {signed_revision, *other, *other};
    return d;
}

// A later revision took the signature away: its object was redefined or freed, or the field
// that held it in the revision it signs no longer holds it.
bool removed(Revisions& revisions, const Definition& d, const Definition& as_signed) {
    Revision& latest = revisions.latest();
    if (d.revision != &latest) return true;
    if (as_signed.object != d.object || as_signed.revision == &latest) return false;
    return as_signed.revision->layout().field_of_value.count(d.object) != 0 &&
           latest.layout().field_of_value.count(d.object) == 0;
}

// What the dictionaries of one check say, each read once however many definitions it stands
// for: its byte range's numbers and whether they describe the file, and the facts it shows.
class Readings {
public:
    struct Ranged {
        std::vector<std::int64_t> numbers;
        std::optional<Range> range;
        const char* problem = nullptr;  // why there is no range
    };
    const Ranged& range(const Definition& d, Shared& shared) {
        auto [it, fresh] = ranges_.try_emplace({d.revision, d.read});
        if (fresh) {
            QPDFObjectHandle dict = d.revision->doc().getObject(d.read);
            it->second.numbers = byte_range(dict);
            auto range = range_of(it->second.numbers, shared, dict);
            if (auto* r = std::get_if<Range>(&range))
                it->second.range = *r;
            else
                it->second.problem = std::get<const char*>(range);
        }
        return it->second;
    }
    const Status& facts(const Definition& d) {
        auto [it, fresh] = facts_.try_emplace({d.revision, d.object});
        if (fresh) {
            place(it->second, *d.revision, d.object);
            describe(it->second, d.revision->doc(), d.revision->doc().getObject(d.read));
        }
        return it->second;
    }

private:
    using Key = std::pair<Revision*, QPDFObjGen>;
    std::map<Key, Ranged> ranges_;
    std::map<Key, Status> facts_;
};

// Where a signature dictionary's signed bytes end, which orders the list: b + c of a good
// byte range, else the sum of the range's third and fourth numbers that are there.
std::uint64_t sort_key(const Readings::Ranged& ranged) {
    if (ranged.range) return ranged.range->b + ranged.range->c;
    const auto& r = ranged.numbers;
    std::uint64_t key = 0;
    for (std::size_t i = 2; i < std::min<std::size_t>(r.size(), 4); ++i)
        key = saturating_add(key, static_cast<std::uint64_t>(std::max<std::int64_t>(r[i], 0)));
    return key;
}

// One signature dictionary judged.
void one(Status& s, Revisions& revisions, const Definition& d, Shared& shared,
         Readings& readings) {
    const auto& [r, range, problem] = readings.range(d, shared);
    const Definition as_signed = range ? covered(revisions, d, r) : d;
    s = readings.facts(as_signed);
    if (!range) {
        apply(s, verdict("invalid", "altered", problem));
        return;
    }
    s.covers_whole = range->b + range->c == shared.file().size();
    apply(s, shared.judged(*range, s.kind));
    if (removed(revisions, d, as_signed)) {
        s.status = "invalid";
        s.integrity = "altered";
        s.problem = kRemoved;
    }
}

std::size_t occurrences(View file, std::string_view what) {
    std::size_t count = 0;
    const auto* at = file.data();
    const auto* end = file.data() + file.size();
    while (const void* hit =
               memmem(at, static_cast<std::size_t>(end - at), what.data(), what.size())) {
        ++count;
        at = static_cast<const std::uint8_t*>(hit) + 1;
    }
    return count;
}

// Every definition of a signature dictionary: those of the latest revision, then those of
// earlier revisions that a later one redefined or freed. A signature dictionary is written out
// in the file (its gap lies at file offsets), so earlier revisions are walked, newest first,
// only while the file names /ByteRange more often than the definitions found so far.
std::vector<Definition> definitions(Revisions& revisions, View file) {
    Revision& latest = revisions.latest();
    std::vector<Definition> out;
    std::size_t written = 0;
    // Copies of one dictionary are read once.
    const auto alike = written_alike(file, latest.xref());
    for (const auto& defined : latest.xref()) {
        const QPDFObjGen og = defined.first;
        auto same = alike.find(og);
        const QPDFObjGen read = same == alike.end() ? og : same->second;
        if (!latest.signature(read)) continue;
        out.push_back({&latest, og, read});
        written += defined.second.getType() == 1;
    }
    const std::size_t named = occurrences(file, kRangeKey);
    std::map<QPDFObjGen, std::vector<QPDFXRefEntry>> seen;
    for (Revision* rev = written < named ? revisions.before(latest) : nullptr;
         rev && written < named; rev = revisions.before(*rev)) {
        for (const auto& defined : rev->xref()) {
            const QPDFObjGen og = defined.first;
            const QPDFXRefEntry& entry = defined.second;
            auto now = latest.xref().find(og);
            if (now != latest.xref().end() && same_entry(now->second, entry)) continue;
            auto& met = seen[og];
            if (std::any_of(met.begin(), met.end(),
                            [&entry](const QPDFXRefEntry& e) { return same_entry(e, entry); }))
                continue;
            met.push_back(entry);
            if (!rev->signature(og)) continue;
            out.push_back({rev, og, og});
            written += entry.getType() == 1;
        }
    }
    // Object order, an older definition before a newer one of the same object.
    std::stable_sort(out.begin(), out.end(), [](const Definition& x, const Definition& y) {
        return std::tuple(x.object, x.revision->end()) < std::tuple(y.object, y.revision->end());
    });
    return out;
}

}  // namespace

std::optional<std::int64_t> num(QPDFObjectHandle object) {
    try {
        if (object.isInteger()) return object.getIntValue();
        if (!object.isReal()) return std::nullopt;
        const double d = object.getNumericValue();
        if (std::isnan(d)) return 0;
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
        if (d >= 9.2233720368547758e18) return kMax;
        if (d <= -9.2233720368547758e18) return kMin;
        return static_cast<std::int64_t>(std::trunc(d));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string string(QPDF&, QPDFObjectHandle dict, const char* key) {
    try {
        QPDFObjectHandle v = dict.getKey(key);
        return v.isString() ? pades::decode_text(v.getStringValue()) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<Bytes> unhex(View text) {
    Bytes out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (std::uint8_t c : text) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

std::optional<Facts> facts(View pdf) {
    auto revisions = Revisions::open(pdf);
    if (!revisions) {
        // Nothing is listed of a file that does not load, but a range past its end is still told.
        if (!written_range_past_end(pdf)) return std::nullopt;
        Facts out;
        out.count = occurrences(pdf, kRangeKey);
        out.past_end = true;
        return out;
    }
    Facts out;
    auto stricter = [&out](std::optional<int> level) {
        if (level && (!out.certification || *level < *out.certification)) out.certification = level;
    };
    try {
        const auto found = definitions(**revisions, pdf);
        out.count = found.size();
        for (const Definition& d : found) {
            QPDFObjectHandle dict = d.revision->doc().getObject(d.read);
            stricter(certification_of(dict));
            const auto r = byte_range(dict);
            out.past_end = out.past_end || runs_past(r, pdf.size());
        }
        stricter(catalog_certification((*revisions)->latest().doc()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}


tavo::Result<std::vector<Status>> check(View pdf, const std::set<std::string>& trusted,
                                        const Progress& progress) {
    auto revisions = Revisions::open(pdf);
    if (!revisions) return tavo::fail(kCannotRead + revisions.error() + ").");
    Shared shared(pdf, trusted);
    Readings readings;
    // Sorted by where their signed bytes end before any is judged, so that each is reported in
    // its place as soon as it is done.
    std::vector<std::pair<std::uint64_t, Definition>> sorted;
    for (const Definition& d : definitions(**revisions, pdf)) {
        std::uint64_t key = 0;
        try {
            key = sort_key(readings.range(d, shared));
        } catch (const std::exception&) {
        }
        sorted.emplace_back(key, d);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Status> out;
    out.reserve(sorted.size());
    for (const auto& [key, d] : sorted) {
        Status s;
        try {
            one(s, **revisions, d, shared, readings);
        } catch (const std::exception&) {
            s = Status{};
            apply(s, verdict("invalid", "altered", kBadRange));
        }
        s.order = static_cast<std::uint32_t>(out.size() + 1);
        out.push_back(std::move(s));
        if (progress) progress(out.back(), out.size(), sorted.size());
    }
    return out;
}

Json to_json(const Status& s) {
    Json j;
    j["field"] = s.field;
    j["page"] = s.page ? Json(*s.page) : Json(nullptr);
    j["visible"] = s.visible;
    j["signer"] = s.signer;
    j["signedAt"] = s.signed_at ? Json(*s.signed_at) : Json(nullptr);
    j["reason"] = s.reason;
    j["location"] = s.location;
    j["kind"] = s.kind;
    j["status"] = s.status;
    j["integrity"] = s.integrity;
    j["trusted"] = s.trusted;
    j["problem"] = s.problem;
    j["coversWhole"] = s.covers_whole;
    j["order"] = s.order;
    j["certificate"] = s.certificate ? certs::to_json(*s.certificate) : Json(nullptr);
    j["certificateDer"] = s.certificate_der ? Json(*s.certificate_der) : Json(nullptr);
    j["certification"] = s.certification ? Json(*s.certification) : Json(nullptr);
    return j;
}

}  // namespace tavoombra::signing::verify
