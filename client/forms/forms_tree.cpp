#include "client/forms/forms_tree.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/core/client_platform.h"
#include "client/forms/form_doc.h"
#include "common/text.h"

namespace {

constexpr uint32_t FNV_PRIME = 16777619u;
constexpr uint32_t KEY_ROOT = 0x9e00f8bau;
constexpr int KEY_DEPTHS = 16;
// Folders below the root that are read; a deeper tree (or a link that loops) stops here.
constexpr int SCAN_DEPTH_MAX = 16;

bool is_folder(const std::string &p) {
    struct stat st {};
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ends_with_nocase(const char *s, const char *end) {
    const size_t n = std::strlen(s), m = std::strlen(end);
    return n >= m && strcasecmp(s + n - m, end) == 0;
}

void walk(const std::string &folder, const std::string &rel, int depth, std::vector<forms_std_entry> *out,
          int capacity) {
    constexpr int LIST_MAX = 512;
    std::vector<client_dir_entry> list(LIST_MAX);
    const int n = client_list_dir(folder.c_str(), list.data(), LIST_MAX);
    for (int i = 0; i < n && static_cast<int>(out->size()) < capacity; i++) {
        const client_dir_entry &e = list[static_cast<size_t>(i)];
        const std::string full = folder + "/" + e.name;
        const std::string sub = rel.empty() ? std::string(e.name) : rel + "/" + e.name;
        if (e.is_dir) {
            if (depth < SCAN_DEPTH_MAX) walk(full, sub, depth + 1, out, capacity);
            continue;
        }
        if (!ends_with_nocase(e.name, ".txt") || strcasecmp(e.name, "Changelog.txt") == 0) continue;
        if (full.size() > 511 || sub.size() > 255) continue;
        forms_std_entry f{};
        text_copy(f.full_path, sizeof f.full_path, full.c_str());
        text_copy(f.rel_path, sizeof f.rel_path, sub.c_str());
        text_copy(f.name, sizeof f.name, e.name, 95, TEXT_CUT_UTF8);
        const size_t nl = std::strlen(f.name);
        if (nl > 4 && ends_with_nocase(f.name, ".txt")) f.name[nl - 4] = '\0';
        out->push_back(f);
    }
}

std::string folded(const char *s) {
    std::string o(s);
    for (char &c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

// ASCII letters without regard to case; an empty field never matches.
bool contains_nocase(const char *field, const char *text) {
    if (!field || !field[0] || !text || !text[0]) return false;
    return folded(field).find(folded(text)) != std::string::npos;
}

uint32_t fnv(uint32_t h, const char *s) {
    for (; *s; s++) h = (h ^ static_cast<unsigned char>(*s)) * FNV_PRIME;
    return h;
}

// Builds the rows and their keys; the key chain of a row starts from its parent folder's key.
struct tree_out {
    forms_tree_row *rows;
    int capacity;
    int count = 0;
    uint32_t stack[KEY_DEPTHS] = {};

    uint32_t chain_start(int depth) const {
        if (depth <= 0) return KEY_ROOT;
        return (stack[std::min(depth - 1, KEY_DEPTHS - 1)] ^ 0x9eu) * FNV_PRIME;
    }
    forms_tree_row *add(const char *label, int depth, bool leaf, int32_t value) {
        if (count >= capacity) return nullptr;
        forms_tree_row &r = rows[count++];
        r = forms_tree_row{};
        text_copy(r.label, sizeof r.label, label, 95, TEXT_CUT_UTF8);
        r.depth = depth;
        r.leaf = leaf;
        r.value = value;
        return &r;
    }
    void folder(const char *label, int depth, const char *path = "") {
        forms_tree_row *r = add(label, depth, false, -1);
        const uint32_t h = fnv(chain_start(depth), label);
        const uint32_t key = h ? h * FNV_PRIME : 1u;
        stack[std::min(depth, KEY_DEPTHS - 1)] = key;
        if (!r) return;
        r->key = key;
        text_copy(r->folder, sizeof r->folder, path);
    }
    void leaf(const char *label, int depth, int32_t value, const char *identity, bool bang) {
        forms_tree_row *r = add(label, depth, true, value);
        if (!r) return;
        const uint32_t h = fnv(chain_start(depth), identity);
        r->key = h == 0xFFFFFFFFu ? 1u : (~h) * FNV_PRIME;
        if (bang) text_copy(r->badge, sizeof r->badge, "!");
    }
};

bool hidden(const forms_tree_input *in, int i) {
    return in->hidden && forms_hidden_has(in->hidden, in->std_forms[i].rel_path);
}

// The "/"-separated parts of a path.
std::vector<std::string> parts_of(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= s.size() && !s.empty()) {
        const size_t slash = s.find('/', at);
        out.push_back(s.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return out;
}

std::string folder_of(const char *rel) {
    const char *slash = std::strrchr(rel, '/');
    return slash ? std::string(rel, slash) : std::string();
}

void my_forms(const forms_tree_input *in, tree_out *t) {
    t->folder("My forms", 0);
    if (in->my_count <= 0) {
        t->leaf("(none yet: press New form)", 1, -1, "(none yet: press New form)", false);
        return;
    }
    std::vector<std::string> prev;
    for (int i = 0; i < in->my_count; i++) {
        const forms_mine_entry &m = in->my[i];
        const std::vector<std::string> cat = parts_of(m.category);
        bool same = true;
        for (size_t c = 0; c < cat.size(); c++) {
            same = same && c < prev.size() && prev[c] == cat[c];
            if (!same) t->folder(cat[c].c_str(), static_cast<int>(c) + 1);
        }
        prev = cat;
        t->leaf(m.title, static_cast<int>(cat.size()) + 1, FORMS_MY_VALUE + i, m.rel_path,
                m.error[0] != '\0');
    }
}

void recent_forms(const forms_tree_input *in, tree_out *t) {
    bool any = false;
    for (int r = 0; r < in->recent_count; r++) {
        const int p = in->recent[r];
        if (p >= 0 && p < in->std_count && !hidden(in, p)) any = true;
    }
    if (!any) return;
    t->folder("Recent", 0);
    for (int r = 0; r < in->recent_count; r++) {
        const int p = in->recent[r];
        if (p < 0 || p >= in->std_count || hidden(in, p)) continue;
        const forms_std_entry &f = in->std_forms[p];
        t->leaf(f.name, 1, p, f.rel_path, f.missing_layout);
    }
}

void standard_forms(const forms_tree_input *in, tree_out *t) {
    std::vector<std::string> prev;
    bool first = true;
    int hidden_count = 0;
    for (int i = 0; i < in->std_count; i++) {
        if (hidden(in, i)) {
            hidden_count++;
            continue;
        }
        const forms_std_entry &f = in->std_forms[i];
        const std::string folder = folder_of(f.rel_path);
        const std::vector<std::string> parts = parts_of(folder);
        if (first || parts != prev) {
            size_t shared = 0;
            while (!first && shared < parts.size() && shared < prev.size() && parts[shared] == prev[shared])
                shared++;
            std::string path;
            for (size_t c = 0; c < parts.size(); c++) {
                path += (c ? "/" : "") + parts[c];
                if (c >= shared) t->folder(parts[c].c_str(), static_cast<int>(c), path.c_str());
            }
            prev = parts;
            first = false;
        }
        t->leaf(f.name, static_cast<int>(parts.size()), i, f.rel_path, f.missing_layout);
    }
    if (hidden_count == 0) return;
    char label[96];
    std::snprintf(label, sizeof label, "Hidden Winlink forms (%d)", hidden_count);
    t->folder(label, 0);
    for (int i = 0; i < in->std_count; i++) {
        if (!hidden(in, i)) continue;
        const forms_std_entry &f = in->std_forms[i];
        const std::string folder = folder_of(f.rel_path);
        if (folder.empty())
            std::snprintf(label, sizeof label, "%.90s", f.name);
        else
            std::snprintf(label, sizeof label, "%.40s (%.*s)", f.name,
                          static_cast<int>(std::min<size_t>(folder.size(), 50)), folder.c_str());
        t->leaf(label, 1, i, f.rel_path, f.missing_layout);
    }
}

void searched(const forms_tree_input *in, tree_out *t) {
    for (int i = 0; i < in->my_count; i++) {
        const forms_mine_entry &m = in->my[i];
        if (contains_nocase(m.title, in->filter) || contains_nocase(m.category, in->filter))
            t->leaf(m.title, 0, FORMS_MY_VALUE + i, m.rel_path, m.error[0] != '\0');
    }
    for (int i = 0; i < in->std_count; i++) {
        const forms_std_entry &f = in->std_forms[i];
        if (!hidden(in, i) && contains_nocase(f.rel_path, in->filter))
            t->leaf(f.name, 0, i, f.rel_path, f.missing_layout);
    }
    if (t->count == 0) t->leaf("(no matches)", 0, -1, "(no matches)", false);
}

}  // namespace

std::string forms_std_root(const char *root, const char *exe_dir) {
    if (root && is_folder(root)) return root;
    const std::string exe = exe_dir ? exe_dir : ".";
    for (const std::string &c :
         {exe + "/resources/forms", std::string("resources/forms"), std::string("client/resources/forms"),
          std::string("../resources/forms"), exe + "/../../resources/forms"})
        if (is_folder(c)) return c;
    return std::string();
}

int forms_std_scan(const char *root, forms_std_entry *entries, int capacity) {
    if (!root || !root[0] || !entries || capacity <= 0) return 0;
    std::vector<forms_std_entry> found;
    walk(root, "", 0, &found, std::min(capacity, FORMS_STD_MAX));
    std::stable_sort(found.begin(), found.end(), [](const forms_std_entry &a, const forms_std_entry &b) {
        return folded(a.rel_path) < folded(b.rel_path);
    });
    for (forms_std_entry &f : found) f.missing_layout = !form_doc_has_html(f.full_path);
    std::copy(found.begin(), found.end(), entries);
    return static_cast<int>(found.size());
}

int forms_tree_build(const forms_tree_input *in, forms_tree_row *rows, int capacity) {
    if (!in || !rows || capacity <= 0) return 0;
    tree_out t;
    t.rows = rows;
    t.capacity = std::min(capacity, FORMS_TREE_MAX);
    if (in->filter && in->filter[0]) {
        searched(in, &t);
    } else {
        my_forms(in, &t);
        recent_forms(in, &t);
        standard_forms(in, &t);
    }
    return t.count;
}

int forms_recent_parse(const char *text, const forms_std_entry *std_forms, int std_count, int *recent) {
    if (!text || !recent) return 0;
    const char *at = std::strstr(text, "\"recent\"");
    if (!at) return 0;
    at = std::strchr(at, '[');
    if (!at) return 0;
    at++;
    int n = 0;
    while (*at && n < FORMS_RECENT_MAX) {
        if (*at == ' ' || *at == '\t' || *at == '\n' || *at == ',') {
            at++;
            continue;
        }
        if (*at != '"') break;  // "]" or anything else ends the list
        std::string s;
        for (at++; *at && *at != '"'; at++) {
            if (*at == '\\' && at[1]) at++;
            if (s.size() < 255) s += *at;
        }
        if (*at != '"') break;
        at++;
        for (int i = 0; i < std_count; i++) {
            if (s != std_forms[i].rel_path) continue;
            if (std::find(recent, recent + n, i) == recent + n) recent[n++] = i;
            break;
        }
    }
    return n;
}

int forms_recent_push(int *recent, int count, int position) {
    int out[FORMS_RECENT_MAX];
    int n = 0;
    out[n++] = position;
    for (int i = 0; i < count && n < FORMS_RECENT_MAX; i++)
        if (recent[i] != position) out[n++] = recent[i];
    std::copy(out, out + n, recent);
    return n;
}

std::string forms_recent_json(const int *recent, int count, const forms_std_entry *std_forms, int std_count) {
    constexpr size_t LIMIT = 1020;
    std::string text = "{\"recent\":[";
    bool first = true;
    for (int i = 0; i < count; i++) {
        if (recent[i] < 0 || recent[i] >= std_count) continue;
        std::string q = first ? "\"" : ",\"";
        for (const char *c = std_forms[recent[i]].rel_path; *c; c++) {
            if (*c == '"' || *c == '\\') q += '\\';
            q += *c;
        }
        q += '"';
        // The newest entries that fit are kept.
        if (text.size() + q.size() + 2 > LIMIT) break;
        text += q;
        first = false;
    }
    return text + "]}";
}

bool forms_hide_folder(forms_hidden_list *list, const forms_std_entry *std_forms, int std_count,
                       const char *folder, int *count) {
    if (count) *count = 0;
    if (!list || !folder || !folder[0]) return false;
    const std::string prefix = std::string(folder) + "/";
    for (int i = 0; i < std_count; i++) {
        const char *rel = std_forms[i].rel_path;
        if (std::strncmp(rel, prefix.c_str(), prefix.size()) != 0 || forms_hidden_has(list, rel)) continue;
        if (!forms_hidden_set(list, rel, true)) return false;
        if (count) (*count)++;
    }
    return true;
}
