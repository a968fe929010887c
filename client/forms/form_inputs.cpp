#include "client/forms/form_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/forms/form_text.h"
#include "common/text.h"

namespace {

constexpr size_t PAGE_NAME_MAX = 250;
constexpr int LIST_FILES_MAX = 5000;
constexpr int LIST_DEPTH = 8;
constexpr int ROOT_ANCESTORS = 8;
constexpr size_t LIST_PATH_MAX = 1100;
constexpr const char *VERSION_FILE = "Standard_Forms_Version.dat";

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_';
}

// ---- page lookup ----

const char *last_component(const char *path) {
    const char *s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

// 0 exact, 1 exact with ".html", 2 any case, 3 ".html" in any case; -1 no match.
int match_class(const char *path, const char *name, const char *html_name) {
    const char *base = last_component(path);
    if (std::strcmp(base, name) == 0) return 0;
    if (html_name[0] && std::strcmp(base, html_name) == 0) return 1;
    if (forms_same_nocase(base, name)) return 2;
    if (html_name[0] && forms_same_nocase(base, html_name)) return 3;
    return -1;
}

struct path_list {
    std::vector<std::string> paths;
};

const char *path_list_at(int i, void *user) {
    return static_cast<path_list *>(user)->paths[size_t(i)].c_str();
}

// Files below folder (to depth levels more), dot names skipped; stops at 5,000 files.
void list_files(const std::string &folder, int depth, path_list *out) {
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> subs;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string p = folder + "/" + e->d_name;
        if (p.size() >= LIST_PATH_MAX) continue;
        struct stat st {};
        const bool dir = lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (dir) {
            subs.push_back(std::move(p));
        } else {
            if (int(out->paths.size()) >= LIST_FILES_MAX) break;
            out->paths.push_back(std::move(p));
        }
    }
    closedir(d);
    if (depth <= 0) return;
    for (const std::string &s : subs) {
        if (int(out->paths.size()) >= LIST_FILES_MAX) return;
        list_files(s, depth - 1, out);
    }
}

bool file_exists(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- value decoding ----

// Entities of a submitted value: lt gt amp quot apos nbsp and numeric references as UTF-8.
void decode_value(const char *s, size_t n, std::string *out) {
    out->clear();
    for (size_t i = 0; i < n;) {
        if (s[i] != '&') {
            *out += s[i++];
            continue;
        }
        size_t semi = i + 1;
        while (semi < n && semi <= i + 10 && s[semi] != ';') semi++;
        if (semi >= n || semi > i + 10 || s[semi] != ';') {
            *out += s[i++];
            continue;
        }
        const std::string name(s + i + 1, semi - i - 1);
        static constexpr struct {
            const char *name, *text;
        } NAMED[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
        const char *text = nullptr;
        for (const auto &r : NAMED)
            if (name == r.name) text = r.text;
        char utf8[5] = {};
        if (!text && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const size_t from = hex ? 2 : 1;
            uint32_t v = 0;
            bool ok = name.size() > from;
            for (size_t k = from; ok && k < name.size(); k++) {
                const char c = forms_lower(name[k]);
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                if (d < 0)
                    ok = false;
                else
                    v = v * (hex ? 16 : 10) + uint32_t(d);
                if (v > 1114111) ok = false;
            }
            if (ok && v >= 1) {
                utf8[text_utf8_put(v, utf8)] = 0;
                text = utf8;
            }
        }
        if (!text) {
            *out += s[i++];
            continue;
        }
        *out += text;
        i = semi + 1;
    }
}

// Attributes of one tag [a, e): the value of name (any case), quoted or bare; present without '='
// as "". False when absent.
bool tag_attr(const char *a, const char *e, const char *name, std::string *value) {
    const char *p = a;
    while (p < e) {
        while (p < e && !name_char(*p)) {
            if (*p == '"' || *p == '\'') {  // a stray quoted text
                const char q = *p++;
                while (p < e && *p != q) p++;
            }
            if (p < e) p++;
        }
        const char *ns = p;
        while (p < e && name_char(*p)) p++;
        const size_t nl = size_t(p - ns);
        if (!nl) break;
        const char *q = p;
        while (q < e && forms_space(*q)) q++;
        const char *vs = nullptr, *ve = nullptr;
        if (q < e && *q == '=') {
            q++;
            while (q < e && forms_space(*q)) q++;
            p = forms_attr_value(q, e, &vs, &ve);
        }
        if (std::strlen(name) == nl && forms_starts_nocase(ns, nl, name)) {
            if (value) value->assign(vs ? vs : "", vs ? size_t(ve - vs) : 0);
            return true;
        }
    }
    return false;
}

// End of a tag that starts at p ('<'): the '>' outside quotes, or null.
const char *tag_close(const char *p, const char *end) {
    char quote = 0;
    for (; p < end; p++) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

struct scan_builder {
    form_inputs *list;
    bool failed = false;
    void add(const std::string &name, const std::string &id, int kind, const std::string &value,
             bool checked) {
        if (failed || list->count >= FORM_INPUTS_MAX) return;
        if (!list->items) {
            list->items = static_cast<form_input *>(std::calloc(FORM_INPUTS_MAX, sizeof(form_input)));
            if (!list->items) {
                failed = true;
                return;
            }
        }
        const size_t need = value.size() + 1;
        if (list->values_used + need > list->values_cap) {
            size_t cap = list->values_cap ? list->values_cap : 4096;
            while (list->values_used + need > cap) cap *= 2;
            char *grown = static_cast<char *>(std::realloc(list->values, cap));
            if (!grown) {
                failed = true;
                return;
            }
            // Values already handed out move with the buffer.
            for (int i = 0; i < list->count; i++)
                list->items[i].value = grown + (list->items[i].value - list->values);
            list->values = grown;
            list->values_cap = cap;
        }
        form_input &in = list->items[list->count++];
        std::memset(&in, 0, sizeof in);
        if (!name.empty() && name.size() <= 47) text_copy(in.name, sizeof in.name, name.c_str());
        if (!id.empty() && id.size() <= 47) text_copy(in.id, sizeof in.id, id.c_str());
        in.kind = kind;
        in.checked = checked;
        char *v = list->values + list->values_used;
        std::memcpy(v, value.c_str(), need);
        in.value = v;
        list->values_used += need;
    }
};

std::string trimmed(const char *s, const char *e) {
    while (s < e && forms_space(*s)) s++;
    while (e > s && forms_space(e[-1])) e--;
    return std::string(s, size_t(e - s));
}

constexpr const char *MSG_VARS[] = {
    "msgto",         "msgcc",      "msgsender",    "msgsubject",           "msgbody",   "msgp2p", "msgro",
    "msgpostoffice", "msgisreply", "msgisforward", "msgisacknowledgement", "msgseqnum", "name"};

}  // namespace

void form_inputs_page_name(const char *tmpl, size_t len, char *out, size_t cap) {
    if (out && cap) out[0] = 0;
    if (!tmpl || !out || !cap) return;
    const char *p = tmpl, *end = tmpl + len;
    while (p < end) {
        const char *le = p;
        while (le < end && *le != '\r' && *le != '\n') le++;
        const size_t n = size_t(le - p);
        if (n > 5 && forms_starts_nocase(p, n, "Form:")) {
            const char *s = p + 5;
            const char *comma = static_cast<const char *>(std::memchr(s, ',', size_t(le - s)));
            const std::string name = trimmed(s, comma ? comma : le);
            if (name.size() < cap) text_copy(out, cap, name.c_str());
            return;
        }
        p = le < end ? le + 1 : end;
    }
}

int form_page_find(const char *template_path, const char *page, int count,
                   const char *(*path_at)(int, void *), void *user) {
    if (!page || !path_at) return -1;
    const size_t plen = std::strlen(page);
    if (plen == 0 || plen > PAGE_NAME_MAX || std::strchr(page, '/') || std::strchr(page, '\\')) return -1;
    std::string html = page;
    if (!(plen >= 5 && forms_same_nocase(page + plen - 5, ".html")))
        html += ".html";
    else
        html.clear();
    std::string folder;
    if (template_path) {
        const char *slash = std::strrchr(template_path, '/');
        if (slash) folder.assign(template_path, size_t(slash - template_path + 1));
    }
    for (int pass = 0; pass < 2; pass++) {
        int best = -1, best_class = 4;
        for (int i = 0; i < count; i++) {
            const char *path = path_at(i, user);
            if (!path) continue;
            if (pass == 0 && (folder.empty() || std::strncmp(path, folder.c_str(), folder.size()) != 0 ||
                              std::strchr(path + folder.size(), '/')))
                continue;
            const int c = match_class(path, page, html.c_str());
            if (c < 0) continue;
            if (c < best_class || (c == best_class && std::strcmp(path, path_at(best, user)) < 0)) {
                best = i;
                best_class = c;
            }
        }
        if (best >= 0) return best;
    }
    return -1;
}

bool form_page_fs_find(const char *template_path, const char *tmpl, size_t len, char *out, size_t cap) {
    if (!template_path || !out || !cap) return false;
    char page[PAGE_NAME_MAX + 2];
    form_inputs_page_name(tmpl, len, page, sizeof page);
    if (!page[0]) return false;
    const char *slash = std::strrchr(template_path, '/');
    if (!slash || size_t(slash - template_path) >= 1024) return false;
    const std::string folder(template_path, size_t(slash - template_path));
    path_list here;
    list_files(folder, 0, &here);
    int at = form_page_find(template_path, page, int(here.paths.size()), path_list_at, &here);
    std::string found;
    if (at >= 0) {
        found = here.paths[size_t(at)];
    } else {
        std::string root, probe = folder;
        for (int i = 0; i < ROOT_ANCESTORS && !probe.empty(); i++) {
            if (file_exists(probe + "/" + VERSION_FILE)) {
                root = probe;
                break;
            }
            const size_t s = probe.rfind('/');
            if (s == std::string::npos) break;
            probe = s == 0 ? "/" : probe.substr(0, s);
            if (probe == "/") break;
        }
        if (root.empty()) {
            const size_t s = folder.rfind('/');
            root = s == std::string::npos ? "." : s == 0 ? "/" : folder.substr(0, s);
        }
        path_list all;
        list_files(root, LIST_DEPTH, &all);
        at = form_page_find(template_path, page, int(all.paths.size()), path_list_at, &all);
        if (at < 0) return false;
        found = all.paths[size_t(at)];
    }
    if (found.size() >= cap) return false;
    text_copy(out, cap, found.c_str());
    return true;
}

bool form_inputs_scan(const char *page, size_t len, form_inputs *list) {
    std::memset(list, 0, sizeof *list);
    if (!page) return true;
    scan_builder b{list};
    const char *p = page, *end = page + len;
    std::string name, id, type, value, tmp;
    while (!b.failed && list->count < FORM_INPUTS_MAX) {
        const char *lt = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!lt) break;
        const size_t left = size_t(end - lt - 1);
        const char *t = lt + 1;
        if (left >= 3 && std::memcmp(t, "!--", 3) == 0) {
            const char *c = forms_find_nocase(t + 3, end, "-->");
            p = c ? c + 3 : end;
            continue;
        }
        const char *skip_names[] = {"script", "style"};
        bool skipped = false;
        for (const char *sn : skip_names) {
            const size_t k = std::strlen(sn);
            if (forms_starts_nocase(t, left, sn) && (t + k >= end || !name_char(t[k]))) {
                const std::string close = std::string("</") + sn;
                const char *c = forms_find_nocase(t + k, end, close.c_str());
                if (!c) {
                    p = end;
                } else {
                    const char *gt = static_cast<const char *>(std::memchr(c, '>', size_t(end - c)));
                    p = gt ? gt + 1 : end;
                }
                skipped = true;
                break;
            }
        }
        if (skipped) continue;
        int element = -1;  // 0 input, 1 select, 2 textarea
        const char *elements[] = {"input", "select", "textarea"};
        for (int k = 0; k < 3; k++) {
            const size_t n = std::strlen(elements[k]);
            if (forms_starts_nocase(t, left, elements[k]) && t + n < end && !name_char(t[n])) {
                element = k;
                break;
            }
        }
        if (element < 0) {
            p = lt + 1;
            continue;
        }
        const char *gt = tag_close(t, end);
        if (!gt) break;
        const char *attrs = t + std::strlen(elements[element]);
        name.clear();
        id.clear();
        tag_attr(attrs, gt, "name", &name);
        tag_attr(attrs, gt, "id", &id);
        p = gt + 1;
        if (element == 0) {
            if (!tag_attr(attrs, gt, "type", &type) || type.size() > 15) type = "text";
            for (char &c : type) c = forms_lower(c);
            int kind = FORM_IN_TEXT;
            if (type == "hidden")
                kind = FORM_IN_HIDDEN;
            else if (type == "checkbox")
                kind = FORM_IN_CHECK;
            else if (type == "radio")
                kind = FORM_IN_RADIO;
            else if (type == "submit")
                kind = FORM_IN_SUBMIT;
            else if (type == "button" || type == "reset" || type == "image" || type == "file")
                kind = FORM_IN_OTHER;
            const bool box = kind == FORM_IN_CHECK || kind == FORM_IN_RADIO;
            const bool checked = tag_attr(attrs, gt, "checked", nullptr);
            if (!tag_attr(attrs, gt, "value", &tmp)) tmp = box ? "on" : "";
            if (box && !checked) tmp.clear();
            decode_value(tmp.data(), tmp.size(), &value);
            b.add(name, id, kind, value, checked);
        } else if (element == 2) {
            const char *c = forms_find_nocase(p, end, "</textarea");
            const char *s = p, *e = c ? c : end;
            if (s < e && *s == '\r' && s + 1 < e && s[1] == '\n')
                s += 2;
            else if (s < e && *s == '\n')
                s++;
            decode_value(s, size_t(e - s), &value);
            b.add(name, id, FORM_IN_AREA, value, false);
            p = c ? c : end;
        } else {
            const char *c = forms_find_nocase(p, end, "</select");
            const char *stop = c ? c : end;
            std::string first, chosen;
            bool have_first = false, have_chosen = false;
            const char *q = p;
            while (q < stop) {
                const char *o = forms_find_nocase(q, stop, "<option");
                if (!o) break;
                const char *ogt = tag_close(o + 1, stop);
                if (!ogt) break;
                const char *oattrs = o + 7;
                std::string v;
                if (!tag_attr(oattrs, ogt, "value", &v)) {
                    const char *te =
                        static_cast<const char *>(std::memchr(ogt + 1, '<', size_t(stop - ogt - 1)));
                    v = trimmed(ogt + 1, te ? te : stop);
                }
                if (!have_first) {
                    first = v;
                    have_first = true;
                }
                if (!have_chosen && tag_attr(oattrs, ogt, "selected", nullptr)) {
                    chosen = v;
                    have_chosen = true;
                }
                q = ogt + 1;
            }
            tmp = have_chosen ? chosen : first;
            decode_value(tmp.data(), tmp.size(), &value);
            b.add(name, id, FORM_IN_SELECT, value, false);
            p = c ? c : end;
        }
    }
    if (b.failed) {
        form_inputs_free(list);
        return false;
    }
    return true;
}

void form_inputs_free(form_inputs *list) {
    if (!list) return;
    std::free(list->items);
    std::free(list->values);
    std::memset(list, 0, sizeof *list);
}

bool form_inputs_is_message_var(const char *name) {
    if (!name) return false;
    for (const char *v : MSG_VARS)
        if (forms_same_nocase(name, v)) return true;
    return false;
}

int form_inputs_variables(const form_inputs *list, int *index, int cap) {
    int n = 0;
    if (!list || !index) return 0;
    for (int i = 0; i < list->count; i++) {
        const form_input &in = list->items[i];
        if (!in.name[0] || in.kind == FORM_IN_OTHER || form_inputs_is_message_var(in.name) ||
            forms_same_nocase(in.name, "attached_file") || forms_same_nocase(in.name, "attached_text"))
            continue;
        int taken = -1;
        for (int k = 0; k < n; k++)
            if (forms_same_nocase(list->items[index[k]].name, in.name)) {
                taken = k;
                break;
            }
        if (taken >= 0) {
            const form_input &was = list->items[index[taken]];
            if (in.kind == FORM_IN_RADIO && was.kind == FORM_IN_RADIO && in.checked && !was.checked)
                index[taken] = i;
            continue;
        }
        if (n >= cap) break;
        index[n++] = i;
    }
    return n;
}

namespace {

// The value of an element by input name: exact first, then any case; the caller's answer wins.
std::string element_value(const form_inputs *list, const std::string &name, form_value_fn value_of,
                          void *user) {
    if (name.empty()) return "";
    const form_input *hit = nullptr;
    for (int i = 0; i < list->count && !hit; i++)
        if (name == list->items[i].name) hit = &list->items[i];
    for (int i = 0; i < list->count && !hit; i++)
        if (forms_same_nocase(name.c_str(), list->items[i].name)) hit = &list->items[i];
    if (value_of) {
        const char *v = value_of(name.c_str(), user);
        if (v) return v;
    }
    return hit ? hit->value : "";
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// A quoted text at p (single or double quotes): its content, the position after it.
bool quoted_at(const std::string &s, size_t p, std::string *text, size_t *after) {
    if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) return false;
    const size_t close = s.find(s[p], p + 1);
    if (close == std::string::npos) return false;
    *text = s.substr(p + 1, close - p - 1);
    *after = close + 1;
    return true;
}

size_t skip_blanks(const std::string &s, size_t p) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) p++;
    return p;
}

// document.getElementById("id").value at p: the id and the position after it.
bool by_id_at(const std::string &s, size_t p, std::string *id, size_t *after) {
    static const std::string HEAD = "document.getElementById(";
    if (s.compare(p, HEAD.size(), HEAD) != 0) return false;
    size_t q = skip_blanks(s, p + HEAD.size());
    if (!quoted_at(s, q, id, &q)) return false;
    q = skip_blanks(s, q);
    if (q >= s.size() || s[q] != ')') return false;
    q++;
    if (s.compare(q, 6, ".value") != 0) return false;
    *after = q + 6;
    return true;
}

struct binding {
    std::string ident, id, literal;
    bool has_literal = false;
};

}  // namespace

bool form_inputs_formdata(const char *page, size_t len, const form_inputs *list, form_value_fn value_of,
                          void *user, char **out, size_t *out_len, char *attach_name, size_t attach_cap) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    if (!page || !list || !out || !attach_name || !attach_cap) return false;
    const form_input *fd = nullptr, *af = nullptr;
    for (int i = 0; i < list->count; i++) {
        const form_input &in = list->items[i];
        if (!fd && forms_same_nocase(in.name, "FormData") && in.kind == FORM_IN_AREA) fd = &in;
        if (!af && forms_same_nocase(in.name, "attached_file")) af = &in;
    }
    if (!fd || !af || !af->value[0] || std::strlen(af->value) >= attach_cap) return false;
    text_copy(attach_name, attach_cap, af->value);
    std::string work = fd->value;
    work.reserve(work.size() * 4 + 4096);

    std::vector<binding> binds;
    std::string tvar;
    bool in_script = false;
    const char *p = page, *end = page + len;
    while (p < end) {
        const char *le = p;
        while (le < end && *le != '\n') le++;
        std::string line(p, size_t(le - p));
        p = le < end ? le + 1 : end;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t s = skip_blanks(line, 0);
        if (!in_script) {
            if (forms_starts_nocase(line.c_str() + s, line.size() - s, "<script")) in_script = true;
            continue;
        }
        if (line.compare(s, 8, "</script") == 0) {
            in_script = false;
            continue;
        }
        if (line.compare(s, 4, "var ") == 0) s = skip_blanks(line, s + 4);
        if (line.compare(s, 2, "//") == 0) continue;
        if (line.find("getElementById('attached_text').value") != std::string::npos &&
            line.find('=') != std::string::npos)
            break;
        // "if (x.length ...) x = 'text'"
        if (line.compare(s, 2, "if") == 0) {
            const size_t dot = line.find(".length");
            if (dot != std::string::npos) {
                size_t b = dot;
                while (b > 0 && ident_char(line[b - 1])) b--;
                const std::string ident = line.substr(b, std::min<size_t>(dot - b, 38));
                if (!ident.empty()) {
                    for (size_t q = line.find(ident, dot); q != std::string::npos;
                         q = line.find(ident, q + 1)) {
                        if ((q > 0 && ident_char(line[q - 1])) || ident_char(line[q + ident.size()]))
                            continue;
                        size_t r = skip_blanks(line, q + ident.size());
                        if (r >= line.size() || line[r] != '=' || (r + 1 < line.size() && line[r + 1] == '='))
                            continue;
                        r = skip_blanks(line, r + 1);
                        std::string text;
                        size_t after;
                        if (!quoted_at(line, r, &text, &after)) continue;
                        if (text.size() > 119) text.resize(119);
                        for (binding &bd : binds)
                            if (bd.ident == ident &&
                                !(bd.has_literal ? bd.literal : element_value(list, bd.id, value_of, user))
                                     .empty()) {
                                bd.literal = text;
                                bd.has_literal = true;
                            }
                        break;
                    }
                }
            }
            continue;
        }
        // "ident = ..."
        size_t q = s;
        while (q < line.size() && ident_char(line[q])) q++;
        if (q == s) continue;
        std::string ident = line.substr(s, std::min<size_t>(q - s, 39));
        q = skip_blanks(line, q);
        if (q >= line.size() || line[q] != '=' || (q + 1 < line.size() && line[q + 1] == '=')) continue;
        q = skip_blanks(line, q + 1);
        std::string id;
        size_t after;
        if (by_id_at(line, q, &id, &after)) {
            if (id.size() > 47) id.resize(47);
            if (forms_same_nocase(id.c_str(), "FormData") && tvar.empty()) {
                tvar = ident;
                continue;
            }
            binding *bd = nullptr;
            for (binding &x : binds)
                if (x.ident == ident) bd = &x;
            if (!bd) {
                if (binds.size() >= 64) continue;
                binds.push_back({});
                bd = &binds.back();
            }
            *bd = binding{ident, id, "", false};
            continue;
        }
        if (tvar.empty() || ident != tvar) continue;
        // tvar = tvar.replace("pattern", source)
        if (line.compare(q, tvar.size(), tvar) != 0) continue;
        q += tvar.size();
        if (line.compare(q, 9, ".replace(") != 0) continue;
        q = skip_blanks(line, q + 9);
        std::string pattern;
        if (!quoted_at(line, q, &pattern, &q)) continue;
        if (pattern.size() > 39) pattern.resize(39);
        q = skip_blanks(line, q);
        if (q >= line.size() || line[q] != ',') continue;
        q = skip_blanks(line, q + 1);
        std::string value;
        bool have = false;
        if (by_id_at(line, q, &id, &after)) {
            if (!id.empty()) {
                value = element_value(list, id, value_of, user);
                have = true;
            }
        } else {
            size_t r = q;
            while (r < line.size() && ident_char(line[r])) r++;
            const std::string src = line.substr(q, r - q);
            for (const binding &bd : binds)
                if (bd.ident == src && (bd.has_literal || !bd.id.empty())) {
                    value = bd.has_literal ? bd.literal : element_value(list, bd.id, value_of, user);
                    have = true;
                }
        }
        if (!have || pattern.empty()) continue;
        for (char &c : value)
            if (c == '\r' || c == '\n') c = ' ';
        const size_t at = work.find(pattern);
        if (at != std::string::npos) work.replace(at, pattern.size(), value);
    }
    if (tvar.empty()) return false;
    std::string crlf;
    crlf.reserve(work.size() + work.size() / 8 + 16);
    for (size_t i = 0; i < work.size(); i++) {
        if (work[i] == '\r') {
            crlf += "\r\n";
            if (i + 1 < work.size() && work[i + 1] == '\n') i++;
        } else if (work[i] == '\n') {
            crlf += "\r\n";
        } else {
            crlf += work[i];
        }
    }
    char *h = static_cast<char *>(std::malloc(crlf.size() + 1));
    if (!h) return false;
    std::memcpy(h, crlf.c_str(), crlf.size() + 1);
    *out = h;
    if (out_len) *out_len = crlf.size();
    return true;
}

bool forms_read_file(const char *path, size_t max, std::string *out) {
    out->clear();
    if (!path) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || size_t(st.st_size) > max) {
        std::fclose(f);
        return false;
    }
    out->resize(size_t(st.st_size));
    const size_t got = std::fread(out->data(), 1, out->size(), f);
    std::fclose(f);
    if (got != out->size()) {
        out->clear();
        return false;
    }
    return true;
}
