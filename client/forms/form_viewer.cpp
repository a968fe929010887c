/*
 * Rebuilds a filled form from its data file. The file is decoded into a fingerprint and a row of
 * values; the installed forms are then read one after another until one hashes to that
 * fingerprint. The matching template leads to the viewer page, which is parsed into the doc, and
 * the template's field list turns the position of each value into a field name. The steps depend
 * on each other in that order, and each failure ends the load with its own result code.
 */
#include "client/forms/form_viewer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client/forms/form_data.h"
#include "client/forms/form_inputs.h"
#include "client/forms/forms_tree.h"
#include "common/text.h"

namespace {

constexpr size_t VIEWER_FILE_MAX = 2097152;  // a template or a page, as the harvest reads them
constexpr int FORMS_MAX = 512;

void tell(char *msg, size_t size, const char *text) {
    if (msg && size) text_copy(msg, size, text);
}

// The template and its entry page as the sender's harvest read them.
struct form_files {
    std::string tmpl, page;
};

bool read_form(const char *template_path, form_files *f) {
    f->page.clear();
    if (!forms_read_file(template_path, VIEWER_FILE_MAX, &f->tmpl) || f->tmpl.empty()) return false;
    char page_path[1100];
    // A page that is found but cannot be read is treated like no page: the form still counts as
    // read, and its fingerprint is then taken from the template alone.
    if (form_page_fs_find(template_path, f->tmpl.data(), f->tmpl.size(), page_path, sizeof page_path) &&
        !forms_read_file(page_path, VIEWER_FILE_MAX, &f->page))
        f->page.clear();
    return true;
}

// Sets a node to a value as the form view shows it.
void set_node(form_node *n, const char *v) {
    switch (n->kind) {
    case FORM_FIELD:
    case FORM_AREA:
        text_copy(n->value, sizeof n->value, v);
        break;
    case FORM_CHOICE:
    case FORM_RADIO:
        // Stays -1, nothing selected, when no option has exactly this value; among options with
        // equal values the last one wins.
        n->selected = -1;
        for (int o = 0; o < n->option_count; o++)
            if (std::strcmp(n->options[o].value, v) == 0) n->selected = o;
        break;
    case FORM_CHECK:
        // Any non-empty text checks the box, whatever it says; an empty value clears it.
        n->checked = v[0] != 0;
        break;
    default:
        break;
    }
}

}  // namespace

std::string form_viewer_page_name(const char *tmpl, size_t len) {
    size_t i = 0;
    while (i < len) {
        size_t end = i;
        while (end < len && tmpl[end] != '\r' && tmpl[end] != '\n') end++;
        // The first "Form:" line with at least one byte after the colon decides; later ones are
        // not looked at. "Form: entry.html, view.html" gives "view.html", and a line without a
        // comma gives "".
        if (end - i > 5 && strncasecmp(tmpl + i, "Form:", 5) == 0) {
            const char *comma = static_cast<const char *>(std::memchr(tmpl + i, ',', end - i));
            if (!comma) return "";
            std::string name(comma + 1, tmpl + end);
            const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
            return a == std::string::npos ? "" : name.substr(a, b - a + 1);
        }
        i = end;
        while (i < len && (tmpl[i] == '\r' || tmpl[i] == '\n')) i++;
    }
    return "";
}

int form_viewer_load(const char *root, const char *data, size_t len, form_doc *doc, std::string *template_path,
                     char *msg, size_t msg_size) {
    // Both outputs are emptied first so that an early return leaves nothing of an earlier load.
    // The search loop below also relies on template_path being empty until a form matches.
    form_doc_clear(doc);
    template_path->clear();
    char hash[9];
    std::vector<char> buf(len + 1);
    std::vector<char *> slots(FORM_FIELDS_MAX + 1);
    const int n = data ? form_data_decode(data, len, hash, buf.data(), buf.size(), slots.data(), int(slots.size())) : -1;
    if (n < 0) {
        tell(msg, msg_size, "This is not a form data file the forms here can read.");
        return FORM_VIEWER_DAMAGED;
    }
    // The installed form whose template and page give the same fingerprint.
    auto forms = std::make_unique<forms_std_entry[]>(FORMS_MAX);
    // A null root counts as no installed forms and so ends in FORM_VIEWER_NO_FORM.
    const int count = root ? forms_std_scan(root, forms.get(), FORMS_MAX) : 0;
    form_files f;
    // The loop stops before it reads another form once a path is set, so f still holds the
    // matching template and page for the steps below.
    for (int i = 0; i < count && template_path->empty(); i++) {
        if (!read_form(forms[i].full_path, &f)) continue;
        char h[9];
        if (f.page.empty()) form_data_hash8(f.tmpl.data(), f.tmpl.size(), h);
        else form_data_hash8_page(f.tmpl.data(), f.tmpl.size(), f.page.data(), f.page.size(), h);
        if (std::strcmp(h, hash) == 0) *template_path = forms[i].full_path;
    }
    if (template_path->empty()) {
        tell(msg, msg_size, "No form installed here matches this one: the sender has a form or a version that is not "
                           "installed here. The mail's text holds what was filled in.");
        return FORM_VIEWER_NO_FORM;
    }
    // The viewer page, found as the form's own page is (its name put in a "Form:" line).
    const std::string viewer = form_viewer_page_name(f.tmpl.data(), f.tmpl.size());
    // Without a viewer name the template itself is searched, which leads to its entry page.
    const std::string lookup = viewer.empty() ? f.tmpl : "Form: " + viewer + "\n";
    char page_path[1100];
    std::string page;
    const bool found =
        form_page_fs_find(template_path->c_str(), lookup.data(), lookup.size(), page_path, sizeof page_path);
    // A page that is absent, unreadable or unparsable gives the same result. The doc is cleared
    // because parsing may have half filled it, while template_path keeps the matching form.
    if (!found || !forms_read_file(page_path, VIEWER_FILE_MAX, &page) || !form_html_parse(page.data(), page.size(), nullptr, doc)) {
        form_doc_clear(doc);
        tell(msg, msg_size, "The form's viewer page is missing here.");
        return FORM_VIEWER_NO_PAGE;
    }
    form_txt_attach(f.tmpl.data(), f.tmpl.size(), doc);
    // The values in the field order both stations derive from the form.
    auto fields = std::make_unique<form_fields>();
    // The fields must come from the same template and page that gave the fingerprint, since values
    // are matched to fields by position alone.
    if (form_fields_open(f.tmpl.data(), f.tmpl.size(), f.page.empty() ? nullptr : f.page.data(), f.page.size(),
                         fields.get())) {
        // The smaller of the two counts bounds the loop. The inner loop does not stop at the first
        // hit, so all nodes sharing a field's name get its value.
        for (int i = 0; i < n && i < fields->count; i++)
            for (int k = 0; k < doc->count; k++)
                if (strcasecmp(doc->nodes[k].name, fields->items[i].name) == 0) set_node(&doc->nodes[k], slots[size_t(i)]);
        form_fields_free(fields.get());
    }
    tell(msg, msg_size, "");
    return FORM_VIEWER_SHOWN;
}
