// The one in-memory model of a form (form_doc: up to 512 layout nodes, the title and the subject
// and message templates) and the tolerant reader of standard HTML forms into it: one pass over
// the page, no DOM and no script, only the tags and attributes these forms use. Also the message
// built from the template, the reset and the form resource lookup. The text forms (zvform.h) fill
// the same model; drafts, PDF output and form data read it. UI thread only; a form_doc is about
// 8.6 MB, so callers keep it in static or heap storage, never on the stack.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FORM_MAX_NODES = 512;
constexpr int FORM_MAX_OPTIONS = 64;
constexpr size_t FORM_VALUE_MAX = 8192;

enum form_node_kind : int32_t {
    FORM_TEXT = 0,
    FORM_HEADING = 1,
    FORM_PARA = 2,    // paragraph break
    FORM_ROW = 3,     // row break
    FORM_FIELD = 4,   // one-line text field (size -1: hidden)
    FORM_AREA = 5,    // text area (size -1: hidden)
    FORM_CHOICE = 6,  // choice list
    FORM_CHECK = 7,   // check box
    FORM_RADIO = 8,   // radio group
    FORM_BUTTON = 9,
    FORM_RESET = 10,
};

enum form_button_action : int32_t {
    FORM_ACT_NONE = 0,
    FORM_ACT_SAVE = 1,
    FORM_ACT_LOAD = 2,
    FORM_ACT_ATTACH = 3,
    FORM_ACT_PRINT = 4
};

struct form_option {
    char label[64];
    char value[64];
};

struct form_node {
    int32_t kind;
    char text[256];  // text run, heading, button caption, check box label
    char name[48];   // field name; empty for non-fields
    char value[FORM_VALUE_MAX];
    form_option options[FORM_MAX_OPTIONS];
    int32_t option_count;
    int32_t selected;  // -1 for none
    uint8_t checked;
    char check_value[64];  // what a ticked box contributes
    int32_t action;        // form_button_action
    uint8_t required;
    int32_t size;  // width in characters; -1 hidden
    int32_t rows;
    uint8_t cell_start;  // opens a table cell
    uint8_t bold;
    int32_t table_depth;
    int32_t column;
    int32_t colspan;
    uint8_t in_grid;  // lies in an innermost table
};

struct form_doc {
    form_node nodes[FORM_MAX_NODES];
    int32_t count;
    char title[256];
    char subject[256];
    char message[8192];
};

// What a loaded form's message variables take; any text may be null.
struct form_msg_ctx {
    const char *sender;    // callsign
    const char *datetime;  // "%Y-%m-%d %H:%MZ"
    const char *date;
    const char *time;
    const char *lat;
    const char *lon;
    const char *latlon;  // both as signed decimals
    const char *grid;
    const char *source;  // "GPS" or "Grid square"
};

// Empties the doc (no nodes, empty texts).
void form_doc_clear(form_doc *doc);
// A new zeroed node (no selection, colspan 1) at the end; null when 512 exist.
form_node *form_doc_add(form_doc *doc, int32_t kind);
// The value a field contributes now: a text field's or area's value, the selected option's value,
// a ticked box's check value; "" otherwise.
const char *form_node_value(const form_node *n);

// A field the operator sees: a text field or area that is not hidden, a choice list, a check box or
// a radio group.
bool form_node_shown_field(const form_node *n);
// Reads the ".txt" template at path, finds its page, parses it and attaches the template. False
// (with an empty doc) when a file is missing or unreadable or no page is found.
bool form_doc_load(const char *template_path, const form_msg_ctx *ctx, form_doc *doc);
// True when the template exists and names a page that is found.
bool form_doc_has_html(const char *template_path);
// Fills the doc from an HTML page (ctx may be null: no substitution); true when a node was made.
bool form_html_parse(const char *page, size_t len, const form_msg_ctx *ctx, form_doc *doc);
// Sets the subject and message templates from a ".txt" template; true when either is non-empty.
bool form_txt_attach(const char *text, size_t len, form_doc *doc);
// Expands the subject and message templates into the outputs (either may be null or of capacity
// 0); the number of named nodes whose value is non-empty.
int form_serialize(const form_doc *doc, char *subject, size_t subject_cap, char *body, size_t body_cap);
// Empties every field value and selection and unticks every box.
void form_reset(form_doc *doc);
// The first existing form resource of that name among the known places; null when none (the
// path lives in one static buffer).
const char *form_resource_path(const char *file_name);
