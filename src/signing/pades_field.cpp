// The form side of signing: the field tree as the signer and the checker read it, and the
// form's entries an incremental update changes.
#include <exception>

#include "signing/pades.hpp"

namespace tavoombra::signing::pades {

namespace {

using append::Object;
using append::Ref;

bool direct_string(QPDFObjectHandle h) { return !h.isIndirect() && h.isString(); }
bool direct_name(QPDFObjectHandle h) { return !h.isIndirect() && h.isName(); }

// True only for a non-zero /Ff written directly in the seed value dictionary; a missing or
// indirect one counts as not required.
bool seed_values_required(QPDFObjectHandle field) {
    QPDFObjectHandle sv = field.getKey("/SV");
    if (!sv.isDictionary()) return false;
    QPDFObjectHandle ff = sv.getKey("/Ff");
    return !ff.isIndirect() && ff.isInteger() && ff.getIntValue() != 0;
}

// Called by walk once no kid has a name of its own, so the kids are the field's widgets. Without
// kids the field and its widget are one object. Direct kids are passed over, as they have no
// object number to be found by.
Field terminal(QPDFObjectHandle node, const std::string& name,
               const std::optional<std::string>& type, QPDFObjectHandle kids) {
    Field f;
    f.name = name;
    f.object = node.getObjGen();
    if (kids.isArray() && kids.getArrayNItems() > 0) {
        for (auto& kid : kids.aitems())
            if (kid.isIndirect()) f.widgets.push_back(kid.getObjGen());
    } else {
        f.widgets.push_back(node.getObjGen());
    }
    // An absent type compares unequal, so an untyped field is not a signature.
    f.is_signature = type == "/Sig";
    QPDFObjectHandle v = node.getKey("/V");
    // A missing key reads as null in QPDF, so a field without /V, or with a null one, keeps
    // `value` empty.
    if (!v.isNull()) f.value = v;
    f.has_lock = node.hasKey("/Lock");
    f.seed_values_required = seed_values_required(node);
    return f;
}

Ref ref_of(QPDFObjectHandle h) { return Ref{h.getObjectID(), h.getGeneration()}; }

tavo::Failure not_a_dictionary(const char* what) {
    return tavo::fail(std::string("the document's ") + what + " is not a dictionary");
}

// Appends `item` to the array an indirect /Fields or /Annots refers to. Anything but an array
// there is left as it is.
tavo::Status append_to_referenced(append::Update& update, Ref array, Ref item) {
    auto copy = update.copy(array);
    if (!copy) return copy.failure();
    // Changes the copy in place; the dictionary that refers to the array needs no change of its
    // own.
    if (auto* a = (*copy)->as<append::Array>()) a->push_back(Object::ref(item));
    return {};
}

// The key becomes a direct array: the old direct array's elements, then `item`.
void extend_direct(append::Dict& dict, const char* key, Ref item) {
    // The elements are moved out before the key is set, because setting it replaces the old array.
    // A value that is not an array is dropped, and the new one holds `item` alone.
    append::Array items;
    if (Object* old = dict.find(key)) {
        if (auto* a = old->as<append::Array>()) items = std::move(*a);
    }
    items.push_back(Object::ref(item));
    dict.set(key, Object::array(std::move(items)));
}

// `key` of `dict` gets `item`: appended in the referenced array when the entry is a reference,
// else the entry becomes a direct array holding it.
tavo::Status add_item(append::Update& update, append::Dict& dict, const char* key, Ref item) {
    if (const Object* old = dict.find(key)) {
        if (const Ref* r = old->as<Ref>()) return append_to_referenced(update, *r, item);
    }
    extend_direct(dict, key, item);
    return {};
}

// The pointer leads into the update's copy, so what callers write through it becomes part of the
// update. `what` only names the object in the failure text.
tavo::Result<append::Dict*> dict_copy(append::Update& update, Ref ref, const char* what) {
    auto copy = update.copy(ref);
    if (!copy) return copy.failure();
    auto* d = (*copy)->as<append::Dict>();
    if (!d) return not_a_dictionary(what);
    return d;
}

}  // namespace

// Goes down the tree depth first and adds one Field for each node that has no named kids. `state`
// is shared by the whole walk: the visited set stops loops and fields listed twice, and the node
// count bounds the work on a huge tree.
void walk(FieldWalk& state, QPDFObjectHandle entry, const std::string& parent_name,
          const std::optional<std::string>& parent_type, int depth, std::vector<Field>& out) {
    if (depth > kMaxFieldDepth || !entry.isIndirect()) return;
    if (state.nodes >= kMaxFieldNodes || !state.visited.insert(entry.getObjGen()).second) return;
    ++state.nodes;
    std::vector<QPDFObjectHandle> children;
    std::string name;
    std::optional<std::string> type;
    QPDFObjectHandle kids;
    // A damaged object stops this branch only.
    try {
        if (!entry.isDictionary()) return;
        QPDFObjectHandle t = entry.getKey("/T");
        name = parent_name;
        // A node without a direct /T passes its parent's name on unchanged. Otherwise the names
        // are joined with a dot: "form" and "sig" give "form.sig".
        if (direct_string(t)) {
            std::string partial = decode_text(t.getStringValue());
            name = parent_name.empty() ? partial : parent_name + "." + partial;
        }
        QPDFObjectHandle ft = entry.getKey("/FT");
        // The field type is inheritable, so a node without its own /FT takes the nearest one
        // above.
        type = direct_name(ft) ? std::optional<std::string>(ft.getName()) : parent_type;
        kids = entry.getKey("/Kids");
        if (kids.isArray()) {
            for (auto& kid : kids.aitems())
                if (kid.isIndirect() && kid.isDictionary() && kid.hasKey("/T"))
                    children.push_back(kid);
        }
        if (children.empty()) {
            out.push_back(terminal(entry, name, type, kids));
            return;
        }
    } catch (const std::exception&) {
        return;
    }
    for (auto& child : children) walk(state, child, name, type, depth + 1, out);
}

// Fields in document order. A document without a usable form gives an empty list, and damage met
// on the way ends the reading but keeps the fields already found.
std::vector<Field> fields(QPDF& doc) {
    std::vector<Field> out;
    try {
        QPDFObjectHandle root = doc.getTrailer().getKey("/Root");
        if (!root.isDictionary()) return out;
        QPDFObjectHandle form = root.getKey("/AcroForm");
        if (!form.isDictionary()) return out;
        QPDFObjectHandle list = form.getKey("/Fields");
        if (!list.isArray()) return out;
        FieldWalk state;
        for (auto& entry : list.aitems()) walk(state, entry, "", std::nullopt, 0, out);
    } catch (const std::exception&) {
    }
    return out;
}

// The corners may be given in either order, so [60 25 10 5] gives {10, 5, 60, 25}. Items that are
// not numbers are left out before the count is checked, so such an item in a list of four gives
// none.
std::optional<Box> rect_of(QPDF&, QPDFObjectHandle widget) {
    try {
        QPDFObjectHandle rect = widget.getKey("/Rect");
        if (!rect.isArray()) return std::nullopt;
        std::vector<double> numbers;
        for (auto& item : rect.aitems()) {
            if (item.isInteger() || item.isReal()) numbers.push_back(item.getNumericValue());
        }
        if (numbers.size() != 4) return std::nullopt;
        return Box{std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3]),
                   std::max(numbers[0], numbers[2]), std::max(numbers[1], numbers[3])};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Which object changes depends on how the catalog holds the form: an indirect form is copied and
// changed by itself, while a direct one is part of the catalog, so the catalog is copied.
tavo::Status add_to_form(append::Update& update, QPDF& doc, Ref catalog, Ref field) {
    try {
        QPDFObjectHandle form = doc.getObject(catalog.num, catalog.gen).getKey("/AcroForm");
        if (form.isIndirect()) {
            auto dict = dict_copy(update, ref_of(form), "form");
            if (!dict) return dict.failure();
            return add_item(update, **dict, "Fields", field);
        }
        auto cat = dict_copy(update, catalog, "catalog");
        if (!cat) return cat.failure();
        Object* acro = (*cat)->find("AcroForm");
        if (!acro || !acro->as<append::Dict>()) {
            (*cat)->set("AcroForm", Object::dict());
            // Looked up again because the pointer from before is null or belonged to the replaced
            // value.
            acro = (*cat)->find("AcroForm");
        }
        return add_item(update, *acro->as<append::Dict>(), "Fields", field);
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

// The page's /Annots takes the widget by the same rules as the form's /Fields.
tavo::Status add_to_page(append::Update& update, Ref page, Ref widget) {
    auto dict = dict_copy(update, page, "page");
    if (!dict) return dict.failure();
    return add_item(update, **dict, "Annots", widget);
}

// Finds the form dictionary to change the same way as add_to_form, then replaces /SigFlags in it;
// earlier flags are not merged in.
tavo::Status set_sig_flags(append::Update& update, QPDF& doc, Ref catalog) {
    try {
        QPDFObjectHandle form = doc.getObject(catalog.num, catalog.gen).getKey("/AcroForm");
        append::Dict* target = nullptr;
        if (form.isIndirect()) {
            auto dict = dict_copy(update, ref_of(form), "form");
            if (!dict) return dict.failure();
            target = *dict;
        } else {
            auto cat = dict_copy(update, catalog, "catalog");
            if (!cat) return cat.failure();
            Object* acro = (*cat)->find("AcroForm");
            if (!acro || !acro->as<append::Dict>()) {
                append::Dict made;
                // A form dictionary must have /Fields, so a new one starts with an empty list.
                made.set("Fields", Object::array());
                (*cat)->set("AcroForm", Object::dict(std::move(made)));
                acro = (*cat)->find("AcroForm");
            }
            target = acro->as<append::Dict>();
        }
        target->set("SigFlags", Object::integer(kSigFlags));
        return {};
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

}  // namespace tavoombra::signing::pades
