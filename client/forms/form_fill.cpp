#include "client/forms/form_fill.h"

#include <cstring>

#include "common/text.h"

namespace {

constexpr uint32_t FNV32_START = 0x811c9dc5u;
constexpr uint32_t FNV32_PRIME = 16777619u;
constexpr uint64_t FNV64_START = 0x14650fb0739d0383ull;
constexpr uint64_t FNV64_PRIME = 0x100000001b3ull;

bool is_text(int32_t kind) { return kind == FORM_FIELD || kind == FORM_AREA; }
bool is_choice(int32_t kind) { return kind == FORM_CHOICE || kind == FORM_RADIO; }

}  // namespace

uint32_t form_fill_node_hash(const form_node *n) {
    uint32_t h = FNV32_START;
    if (is_text(n->kind)) {
        for (const char *c = n->value; *c; c++) h = (h ^ static_cast<unsigned char>(*c)) * FNV32_PRIME;
    } else if (is_choice(n->kind)) {
        h = (static_cast<uint32_t>(n->selected + 7) ^ h) * FNV32_PRIME;
    } else if (n->kind == FORM_CHECK) {
        h = (static_cast<uint32_t>(n->checked + 3) ^ h) * FNV32_PRIME;
    }
    return h;
}

uint64_t form_fill_digest(const form_doc *doc) {
    uint64_t h = FNV64_START;
    for (int i = 0; i < doc->count; i++) {
        const form_node &n = doc->nodes[i];
        if (is_text(n.kind)) {
            for (const char *c = n.value; *c; c++) h = (h ^ static_cast<unsigned char>(*c)) * FNV64_PRIME;
        } else if (is_choice(n.kind)) {
            h = (h ^ static_cast<uint64_t>(static_cast<int64_t>(n.selected) + 7)) * FNV64_PRIME;
        } else if (n.kind == FORM_CHECK) {
            h = (h ^ static_cast<uint64_t>(n.checked + 3)) * FNV64_PRIME;
        }
        h = (h ^ 0x1fu) * FNV64_PRIME;
    }
    return h;
}

void form_fill_bases(const form_doc *doc, uint32_t *base) {
    for (int i = 0; i < doc->count; i++) base[i] = form_fill_node_hash(&doc->nodes[i]);
}

void form_fill_carry(const form_doc *old, const uint32_t *old_base, form_doc *fresh) {
    for (int i = 0; i < old->count; i++) {
        const form_node &o = old->nodes[i];
        if (!o.name[0] || form_fill_node_hash(&o) == old_base[i]) continue;
        for (int j = 0; j < fresh->count; j++) {
            form_node &f = fresh->nodes[j];
            if (f.kind != o.kind || std::strcmp(f.name, o.name) != 0) continue;
            if (o.kind == FORM_FIELD) {
                text_copy(f.value, sizeof f.value, o.value, 511, TEXT_CUT_UTF8);
            } else if (o.kind == FORM_AREA) {
                text_copy(f.value, sizeof f.value, o.value, FORM_VALUE_MAX - 1, TEXT_CUT_UTF8);
            } else if (o.kind == FORM_CHECK) {
                f.checked = o.checked;
            } else if (is_choice(o.kind) && o.selected >= 0 && o.selected < o.option_count) {
                for (int k = 0; k < f.option_count; k++)
                    if (std::strcmp(f.options[k].label, o.options[o.selected].label) == 0) f.selected = k;
            }
            break;
        }
    }
}

int form_fill_required_empty(const form_doc *doc) {
    int n = 0;
    for (int i = 0; i < doc->count; i++) {
        const form_node &f = doc->nodes[i];
        if (!f.required) continue;
        if ((is_text(f.kind) && !f.value[0]) || (is_choice(f.kind) && f.selected < 0) ||
            (f.kind == FORM_CHECK && !f.checked))
            n++;
    }
    return n;
}
