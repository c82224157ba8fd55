// Checking a file: the signature dictionaries found, their byte ranges and fields read, and
// each signature judged.
#include "signing/verify.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>

#include "append.hpp"
#include "signing/certs_detail.hpp"
#include "signing/pades.hpp"
#include "signing/signing.hpp"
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
constexpr const char* kUnsignedBytes = "its signature data holds bytes that are not signed";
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

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::vector<std::int64_t> numbers(QPDFObjectHandle array) {
    std::vector<std::int64_t> out;
    for (auto& item : array.aitems())
        if (auto n = num(item)) out.push_back(*n);
    return out;
}

// Hashes of signed byte ranges, sharing the work of ranges that begin alike: the state of a
// hash over [0, a) is kept for every a met, and a longer first range goes on from the longest
// kept one below it. Later signatures sign everything an earlier one did, so a file with three
// signatures is read about once.
class FileDigests {
public:
    explicit FileDigests(View file) : file_(file) {}

    Bytes digest(const EVP_MD* md, std::size_t a, std::size_t b, std::size_t c) {
        auto& kept = prefixes_[md];
        detail::MdCtx ctx(EVP_MD_CTX_new());
        if (!ctx) return {};
        auto below = kept.upper_bound(a);
        std::size_t from = 0;
        bool ok = true;
        if (below == kept.begin()) {
            ok = EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
        } else {
            --below;
            from = below->first;
            ok = EVP_MD_CTX_copy_ex(ctx.get(), below->second.get()) == 1;
        }
        ok = ok && EVP_DigestUpdate(ctx.get(), file_.data() + from, a - from) == 1;
        if (ok && from != a) {
            detail::MdCtx snapshot(EVP_MD_CTX_new());
            if (snapshot && EVP_MD_CTX_copy_ex(snapshot.get(), ctx.get()) == 1)
                kept.emplace(a, std::move(snapshot));
        }
        ok = ok && EVP_DigestUpdate(ctx.get(), file_.data() + b, c) == 1;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &n) == 1;
        return ok ? Bytes(out, out + n) : Bytes();
    }

private:
    View file_;
    std::map<const EVP_MD*, std::map<std::size_t, detail::MdCtx>> prefixes_;
};

class SignedRanges : public SignedBytes {
public:
    SignedRanges(FileDigests& digests, View file, std::size_t a, std::size_t b, std::size_t c)
        : digests_(digests), file_(file), a_(a), b_(b), c_(c) {}
    Bytes digest(const EVP_MD* md) override { return digests_.digest(md, a_, b_, c_); }
    std::array<View, 2> ranges() const override { return {file_.first(a_), file_.subspan(b_, c_)}; }

private:
    FileDigests& digests_;
    View file_;
    std::size_t a_, b_, c_;
};

struct Layout {
    std::vector<pades::Field> fields;
    std::map<QPDFObjGen, std::uint32_t> widget_pages;
    std::map<QPDFObjGen, std::uint32_t> pages;
};

Layout layout_of(QPDF& doc) {
    Layout l;
    l.fields = pades::fields(doc);
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = doc.getAllPages();
    } catch (const std::exception&) {
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        try {
            l.pages[pages[i].getObjGen()] = number;
            QPDFObjectHandle annots = pages[i].getKey("/Annots");
            if (!annots.isArray()) continue;
            for (auto& a : annots.aitems())
                if (a.isIndirect()) l.widget_pages[a.getObjGen()] = number;
        } catch (const std::exception&) {
        }
    }
    return l;
}

void place(Status& s, QPDF& doc, const Layout& l, QPDFObjGen signature) {
    auto it = std::find_if(l.fields.begin(), l.fields.end(), [&](const pades::Field& f) {
        return f.value && f.value->isIndirect() && f.value->getObjGen() == signature;
    });
    if (it == l.fields.end()) return;
    s.field = it->name;
    if (it->widgets.empty()) return;
    const QPDFObjGen widget = it->widgets.front();
    try {
        QPDFObjectHandle w = doc.getObject(widget);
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
}

void judge(Status& s, const std::string& status, const std::string& integrity,
           std::string problem = "") {
    s.status = status;
    s.integrity = integrity;
    s.problem = std::move(problem);
}

struct Range {
    std::size_t a = 0, b = 0, c = 0;
};

// The byte range [0 a b c] when it describes the file: the gap between the ranges is a hex
// string ("<" to ">") that decodes to exactly the dictionary's /Contents.
std::optional<Range> range_of(const std::vector<std::int64_t>& r, View file,
                              QPDFObjectHandle dict) {
    if (r.size() != 4 || r[0] != 0 || r[1] < 0 || r[2] < 0 || r[3] < 0 || r[1] >= r[2])
        return std::nullopt;
    const auto n = static_cast<std::uint64_t>(file.size());
    const auto a = static_cast<std::uint64_t>(r[1]), b = static_cast<std::uint64_t>(r[2]),
               c = static_cast<std::uint64_t>(r[3]);
    std::uint64_t end = 0;
    if (a >= n || __builtin_add_overflow(b, c, &end) || end > n || b - 1 >= n) return std::nullopt;
    if (file[a] != '<' || file[b - 1] != '>') return std::nullopt;
    QPDFObjectHandle contents = dict.getKey("/Contents");
    if (!contents.isString()) return std::nullopt;
    const std::string parsed = contents.getStringValue();
    const Bytes gap = unhex(file.subspan(a + 1, b - a - 2)).value_or(Bytes());
    if (gap.size() != parsed.size() || std::memcmp(gap.data(), parsed.data(), gap.size()) != 0)
        return std::nullopt;
    return Range{a, b, c};
}

void take_certificate(Status& s, const std::optional<Bytes>& der,
                      const std::set<std::string>& trusted) {
    if (!der) return;
    s.certificate_der = pades::base64_encode(*der);
    auto info = certs::cert_info(*der);
    if (!info) return;
    s.trusted = trusted.count(info->fingerprint) != 0;
    if (!info->name.empty()) s.signer = info->name;
    s.certificate = std::move(*info);
}

// Judges the signature data in the gap of a good byte range.
void judge_data(Status& s, View file, const Range& r, FileDigests& digests,
                const std::set<std::string>& trusted) {
    const Bytes data = unhex(file.subspan(r.a + 1, r.b - r.a - 2)).value_or(Bytes());
    auto prefix = der_prefix(data);
    if (!prefix) return judge(s, "cannot", "cannot", kUnreadable);
    // The gap is not signed: bytes after the signature could say anything.
    auto tail = std::span(data).subspan(prefix->size());
    if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }))
        return judge(s, "invalid", "altered", kUnsignedBytes);
    SignedRanges ranges(digests, file, r.a, r.b, r.c);
    CmsVerdict v = check_cms(*prefix, ranges);
    switch (v.kind) {
        case Kind::verified:
            if (s.covers_whole)
                judge(s, "valid", "intact");
            else
                judge(s, "changed", "changed");
            break;
        case Kind::mismatch:
            judge(s, "invalid", "altered", v.problem);
            break;
        case Kind::unchecked:
            judge(s, "cannot", "cannot", v.problem);
            break;
    }
    take_certificate(s, v.certificate, trusted);
    if (s.status == "valid" && !s.trusted) s.status = "unknown";
}

// One signature dictionary judged; answers its sort key.
std::uint64_t one(Status& s, QPDF& doc, QPDFObjectHandle dict, View file, const Layout& layout,
                  FileDigests& digests, const std::set<std::string>& trusted) {
    place(s, doc, layout, dict.getObjGen());
    describe(s, doc, dict);
    QPDFObjectHandle br = dict.getKey("/ByteRange");
    const std::vector<std::int64_t> r =
        !br.isIndirect() && br.isArray() ? numbers(br) : std::vector<std::int64_t>();
    auto range = range_of(r, file, dict);
    if (!range) {
        judge(s, "invalid", "altered", kBadRange);
        std::uint64_t key = 0;
        for (std::size_t i = 2; i < std::min<std::size_t>(r.size(), 4); ++i)
            key = saturating_add(key, static_cast<std::uint64_t>(std::max<std::int64_t>(r[i], 0)));
        return key;
    }
    s.covers_whole = range->b + range->c == file.size();
    if (std::find(std::begin(kDetached), std::end(kDetached), s.kind) != std::end(kDetached)) {
        judge_data(s, file, *range, digests, trusted);
    } else {
        judge(s, "cannot", "cannot", kind_problem(s.kind));
    }
    return range->b + range->c;
}

bool is_signature(QPDFObjectHandle o) {
    return o.isDictionary() && o.hasKey("/ByteRange") && o.hasKey("/Contents");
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

tavo::Result<std::vector<Status>> check(View pdf, const std::set<std::string>& trusted) {
    auto loaded = append::load(pdf);
    if (!loaded) return tavo::fail(kCannotRead + loaded.error() + ").");
    QPDF& doc = **loaded;
    const Layout layout = layout_of(doc);
    FileDigests digests(pdf);
    std::vector<std::pair<std::uint64_t, Status>> found;
    std::map<QPDFObjGen, QPDFXRefEntry> objects;
    try {
        objects = doc.getXRefTable();
    } catch (const std::exception& e) {
        return tavo::fail(kCannotRead + std::string(e.what()) + ").");
    }
    for (const auto& [og, entry] : objects) {
        QPDFObjectHandle o;
        try {
            o = doc.getObject(og);
            if (!is_signature(o)) continue;
        } catch (const std::exception&) {
            continue;
        }
        Status s;
        std::uint64_t key = 0;
        try {
            key = one(s, doc, o, pdf, layout, digests, trusted);
        } catch (const std::exception&) {
            judge(s, "invalid", "altered", kBadRange);
        }
        found.emplace_back(key, std::move(s));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Status> out;
    for (auto& [key, s] : found) {
        s.order = static_cast<std::uint32_t>(out.size() + 1);
        out.push_back(std::move(s));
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
    return j;
}

}  // namespace tavoombra::signing::verify
