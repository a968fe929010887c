#include "client/forms/form_draft.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

constexpr size_t LINE_MAX_BYTES = 8247;  // a draft line read at once
constexpr size_t FIELD_VALUE_MAX = 511;  // a one-line field's value

// A value on one line: a line break (LF, CR LF or a lone CR) as %0A, TAB as %09, % as %25.
void put_value(std::string *line, const char *v) {
    for (const char *p = v; *p; p++) {
        if (*p == '\r') {
            *line += "%0A";
            if (p[1] == '\n') p++;
        } else if (*p == '\n') {
            *line += "%0A";
        } else if (*p == '\t') {
            *line += "%09";
        } else if (*p == '%') {
            *line += "%25";
        } else {
            *line += *p;
        }
    }
}

std::string decode_value(const char *s) {
    std::string v;
    for (const char *p = s; *p; p++) {
        if (*p == '%' && p[1] == '0' && (p[2] == 'A' || p[2] == 'a')) {
            v += '\n';
            p += 2;
        } else if (*p == '%' && p[1] == '0' && p[2] == '9') {
            v += '\t';
            p += 2;
        } else if (*p == '%' && p[1] == '2' && p[2] == '5') {
            v += '%';
            p += 2;
        } else {
            v += *p;
        }
    }
    return v;
}

}  // namespace

bool form_draft_save(const form_doc *doc, const char *form_ref, const char *path) {
    if (!doc || !path) return false;
    std::string text = "# Zevra form draft\n";
    if (form_ref && form_ref[0]) text += std::string("form: ") + form_ref + "\n";
    for (int i = 0; i < doc->count; i++) {
        const form_node &n = doc->nodes[i];
        if (!n.name[0]) continue;
        text += n.name;
        text += '\t';
        put_value(&text, form_node_value(&n));
        text += '\n';
    }
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && whole;
}

int form_draft_load(form_doc *doc, const char *path) {
    if (!doc || !path) return -1;
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    int applied = 0;
    static char s_line[LINE_MAX_BYTES + 2];
    while (std::fgets(s_line, LINE_MAX_BYTES + 1, f)) {
        s_line[std::strcspn(s_line, "\r\n")] = 0;
        if (!s_line[0] || s_line[0] == '#') continue;
        char *tab = std::strchr(s_line, '\t');
        if (!tab) continue;
        *tab = 0;
        const std::string value = decode_value(tab + 1);
        for (int i = 0; i < doc->count; i++) {
            form_node &n = doc->nodes[i];
            if (!n.name[0] || std::strcmp(n.name, s_line) != 0) continue;
            switch (n.kind) {
                case FORM_FIELD:
                    text_copy(n.value, FIELD_VALUE_MAX + 1, value.c_str());
                    break;
                case FORM_AREA:
                    text_copy(n.value, sizeof n.value, value.c_str());
                    break;
                case FORM_CHECK:
                    n.checked = !value.empty();
                    break;
                case FORM_CHOICE:
                case FORM_RADIO:
                    n.selected = -1;
                    for (int o = 0; o < n.option_count; o++)
                        if (value == n.options[o].value) {
                            n.selected = o;
                            break;
                        }
                    break;
                default:
                    continue;
            }
            applied++;
        }
    }
    std::fclose(f);
    return applied;
}
