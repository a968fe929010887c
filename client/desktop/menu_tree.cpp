// The start menu's groups, ranks, group paths, tree and search.
#include "client/desktop/menu_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The position is the group's index, which nodes store and kid_before sorts by, so reordering this
// list reorders the menu.
constexpr const char *s_groups[MENU_GROUPS] = {"Emergency", "Communicate", "Heard & Map", "Radio",
                                               "This station", "Tools", "Help"};

struct group_alias {
    const char *alias;
    const char *group;
};
// Each target must match its s_groups spelling exactly, because group_index_ci looks it up with
// the case-sensitive menu_group_index.
constexpr group_alias s_aliases[] = {{.alias = "Stations & Map", .group = "Heard & Map"},
                                     {.alias = "Station", .group = "This station"}};

// The position is the rank. MENU_RANKED must equal the number of names: a shorter list would leave
// null pointers for menu_entry_rank to compare.
constexpr const char *s_entries[MENU_RANKED] = {
    "emergency", "messages",     "lua-chat",     "nets",     "forms",           "beacons",  "stations",
    "map",       "tracked_data", "waterfall",    "lua-rig",  "lua-meshcore",    "station",  "notifications",
    "settings",  "lua-updates",  "organization", "notepad",  "lua-diagnostics", "applets",  "lua-toolbox",
    "lua-checkers", "lua-viradudari", "help",   "about",    "feedback"};

bool eq_ci(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // At least one string has ended here, so this is true only when both have; a mere prefix does
    // not match.
    return *a == *b;
}

// Cuts to 47 bytes plus the NUL, so dst must hold MENU_NAME bytes.
void copy_name(char *dst, const char *src, size_t len) {
    len = std::min(len, size_t(MENU_NAME - 1));
    std::memcpy(dst, src, len);
    dst[len] = 0;
}

// Lets kid_before, which is given bare node indexes, reach the nodes. It is set only while
// mt_build sorts, and being global it ties building to one thread.
menu_tree *g_sort_tree = nullptr;

// Folders before programs; programs by entry; group folders by group; deeper folders by name.
bool kid_before(int a, int b) {
    const menu_node &x = g_sort_tree->nodes[a], &y = g_sort_tree->nodes[b];
    const bool fx = x.entry < 0, fy = y.entry < 0;
    if (fx != fy) return fx;
    // Programs keep the order of the caller's entry array; no ranking happens here.
    if (!fx) return x.entry < y.entry;
    if (x.depth == 0 && y.depth == 0) return x.group != y.group ? x.group < y.group : a < b;
    const int c = strcasecmp(x.name, y.name);
    // The index breaks ties, so names differing only in case still have a fixed order.
    return c != 0 ? c < 0 : a < b;
}

int add_node(menu_tree *t, int parent, int entry, const char *name) {
    if (t->n_nodes >= MENU_NODES) return -1;
    const int i = t->n_nodes++;
    menu_node &n = t->nodes[i];
    std::memset(&n, 0, sizeof n);
    n.parent = parent;
    n.entry = entry;
    n.depth = t->nodes[parent].depth + 1;
    // Only a folder directly under the root is looked up as a group; everything deeper inherits
    // its parent's. The root's depth of -1 puts group folders at 0.
    n.group = parent == 0 ? group_index_ci(name) : t->nodes[parent].group;
    if (name) copy_name(n.name, name, std::strlen(name));
    return i;
}

void lower_copy(char *dst, const char *src, size_t cap) {
    size_t i = 0;
    for (; src[i] && i + 1 < cap; i++) dst[i] = char(std::tolower(static_cast<unsigned char>(src[i])));
    dst[i] = 0;
}

// A query word's score in a title (lower case): 3 at its start, 2 at a word's start, 1 inside.
int word_score(const char *title, const char *word) {
    const char *at = std::strstr(title, word);
    if (!at) return 0;
    if (at == title) return 3;
    // p[-1] is valid because a match at the title's start has already returned 3. In "heard &
    // map", "map" scores 2; in "notepad", "pad" scores 1.
    for (const char *p = at; p; p = std::strstr(p + 1, word)) {
        const unsigned char before = static_cast<unsigned char>(p[-1]);
        if (!std::isalnum(before)) return 2;
    }
    return 1;
}

}  // namespace

int menu_group_count() { return MENU_GROUPS; }

const char *menu_group_name(int index) { return index >= 0 && index < MENU_GROUPS ? s_groups[index] : nullptr; }

int menu_group_index(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < MENU_GROUPS; i++)
        if (std::strcmp(s_groups[i], name) == 0) return i;
    return -1;
}

const char *menu_group_alias(const char *name) {
    if (!name) return nullptr;
    for (const group_alias &a : s_aliases)
        if (eq_ci(a.alias, name)) return a.group;
    return nullptr;
}

int group_index_ci(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < MENU_GROUPS; i++)
        if (eq_ci(s_groups[i], name)) return i;
    const char *g = menu_group_alias(name);
    return g ? menu_group_index(g) : -1;
}

int menu_entry_rank(const char *id) {
    if (!id) return MENU_RANKED;
    for (int i = 0; i < MENU_RANKED; i++)
        if (std::strcmp(s_entries[i], id) == 0) return i;
    return MENU_RANKED;
}

size_t menu_groups_join(char *buf, size_t size, const char *sep, const char *last_sep,
                        const char *(*blurb)(const char *group)) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    size_t used = 0;
    for (int i = 0; i < MENU_GROUPS; i++) {
        const char *pre = i == 0 ? "" : (i == MENU_GROUPS - 1 ? last_sep : sep);
        const char *b = blurb ? blurb(s_groups[i]) : nullptr;
        const bool has = b && b[0];
        const int n = std::snprintf(buf + used, size - used, "%s%s%s%s%s", pre ? pre : "", s_groups[i], has ? " (" : "",
                                    has ? b : "", has ? ")" : "");
        // snprintf returns the length it wanted, so reaching the space left means the text was
        // cut. The buffer then holds size - 1 characters and a NUL.
        if (n < 0 || size_t(n) >= size - used) return size - 1;
        used += size_t(n);
    }
    return used;
}

int place_parts(const char *path, char parts[5][MENU_NAME]) {
    char pieces[4][MENU_NAME];
    int n = 0;
    for (const char *p = path ? path : ""; *p && n < 4;) {
        const char *end = std::strchr(p, '/');
        if (!end) end = p + std::strlen(p);
        const char *a = p, *b = end;
        while (a < b && std::isspace(static_cast<unsigned char>(*a))) a++;
        while (b > a && std::isspace(static_cast<unsigned char>(b[-1]))) b--;
        // Pieces are trimmed and blank ones skipped, so " Radio // Rig " gives "Radio" and "Rig".
        if (b > a) copy_name(pieces[n++], a, size_t(b - a));
        p = *end ? end + 1 : end;
    }
    if (n == 0) {
        copy_name(parts[0], "Tools", 5);
        return 1;
    }
    const int g = group_index_ci(pieces[0]);
    // A known group takes its listed spelling whatever the case or alias: "station/Logs" becomes
    // "This station", "Logs".
    if (g >= 0) {
        copy_name(parts[0], s_groups[g], std::strlen(s_groups[g]));
        for (int i = 1; i < n; i++) copy_name(parts[i], pieces[i], std::strlen(pieces[i]));
        return std::min(n, int(MENU_LEVELS));
    }
    copy_name(parts[0], "Tools", 5);
    // The four pieces can follow "Tools", which is why parts has five slots, but the returned
    // count stops at three: "A/B/C" counts as "Tools", "A", "B". Callers must ignore the slots
    // past the count.
    for (int i = 0; i < n; i++) copy_name(parts[i + 1], pieces[i], std::strlen(pieces[i]));
    return std::min(n + 1, int(MENU_LEVELS));
}

size_t mt_place(const char *path, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (size == 1) return 0;
    char parts[5][MENU_NAME];
    const int n = place_parts(path, parts);
    size_t used = 0;
    for (int i = 0; i < n; i++) {
        const int w = std::snprintf(buf + used, size - used, "%s%s", i ? "/" : "", parts[i]);
        if (w < 0 || size_t(w) >= size - used) return size - 1;
        used += size_t(w);
    }
    return used;
}

void mt_build(menu_tree *t, const menu_entry *entries, int n) {
    std::memset(t, 0, sizeof *t);
    t->nodes[0] = menu_node{.parent = -1, .entry = -1, .depth = -1, .group = -1, .first_kid = 0, .n_kids = 0, .name = {}};
    t->n_nodes = 1;
    for (int j = 0; entries && j < n; j++) {
        char parts[5][MENU_NAME];
        const int levels = place_parts(entries[j].group, parts);
        int at = 0;
        bool placed = true;
        for (int l = 0; l < levels && placed; l++) {
            int found = -1;
            // Folders match without case, so the first entry to name one decides its spelling.
            // Program leaves are passed over, since their names are empty.
            for (int k = 1; k < t->n_nodes; k++)
                if (t->nodes[k].parent == at && t->nodes[k].entry < 0 && eq_ci(t->nodes[k].name, parts[l])) {
                    found = k;
                    break;
                }
            if (found < 0) found = add_node(t, at, -1, parts[l]);
            if (found < 0) placed = false;
            else at = found;
        }
        // An entry is counted as dropped when a folder or its own leaf finds no room; folders
        // already made for it stay in the tree.
        if (!placed || add_node(t, at, j, nullptr) < 0) t->dropped++;
    }
    int used = 0;
    g_sort_tree = t;
    // Each pass writes one node's children as an unbroken run in kids and sorts just that run.
    // Every node but the root has one parent, so the runs together take n_nodes - 1 slots and fit.
    for (int i = 0; i < t->n_nodes; i++) {
        t->nodes[i].first_kid = used;
        for (int k = 1; k < t->n_nodes; k++)
            if (t->nodes[k].parent == i) t->kids[used++] = k;
        t->nodes[i].n_kids = used - t->nodes[i].first_kid;
        std::stable_sort(t->kids + t->nodes[i].first_kid, t->kids + used, kid_before);
    }
    g_sort_tree = nullptr;
}

int mt_search(const menu_entry *entries, int n, const char *query, int *results, int max) {
    if (!query || !results || max < 1 || !entries || n < 1) return 0;
    // scores has MENU_NODES slots and runs in step with results, so max may not exceed that.
    max = std::min(max, int(MENU_NODES));
    char q[160];
    lower_copy(q, query, sizeof q);
    // Eighty is enough: the 159 characters q can hold make at most 80 one-letter words with 79
    // separators.
    char *words[80];
    int nw = 0;
    for (char *save = nullptr, *w = strtok_r(q, " \t", &save); w && nw < 80; w = strtok_r(nullptr, " \t", &save))
        words[nw++] = w;
    if (nw == 0) return 0;
    int scores[MENU_NODES];
    int kept = 0;
    for (int j = 0; j < n && j < 1024; j++) {
        char title[160];
        lower_copy(title, entries[j].title ? entries[j].title : "", sizeof title);
        int score = 3;
        // The weakest word decides, and a word not found gives 0 and rules the title out. For "map
        // heard", "Heard & Map" scores min(2, 3) = 2.
        for (int k = 0; k < nw && score > 0; k++) score = std::min(score, word_score(title, words[k]));
        if (score <= 0) continue;
        // When the list is full, a newcomer must beat the last score; a tie keeps the earlier
        // entry.
        if (kept == max && score <= scores[kept - 1]) continue;
        int at = kept < max ? kept++ : max - 1;
        // Insertion from the end, best first. The strict comparison leaves equal scores in entry
        // order. With max 2 and scores 3, 1, a new 2 takes the last slot and gives 3, 2.
        while (at > 0 && scores[at - 1] < score) {
            results[at] = results[at - 1];
            scores[at] = scores[at - 1];
            at--;
        }
        results[at] = j;
        scores[at] = score;
    }
    return kept;
}
