// A standard form's page found on disk through its ".txt" template ("Form:" line), and the page
// read as a browser would submit it: its input elements with names, ids, kinds and initial
// values. Also the message header variables that are never form data, and the FormData assembler
// that builds a form's message the way its own script would, without a script engine. UI thread;
// nothing is kept between calls. Also the whole-file reader the form engines share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum form_input_kind : int32_t {
    FORM_IN_TEXT = 0,
    FORM_IN_HIDDEN = 1,
    FORM_IN_AREA = 2,
    FORM_IN_SELECT = 3,
    FORM_IN_CHECK = 4,
    FORM_IN_RADIO = 5,
    FORM_IN_SUBMIT = 6,
    FORM_IN_OTHER = 7,  // button, reset, image, file
};

constexpr int FORM_INPUTS_MAX = 2048;

struct form_input {
    char name[48];  // empty unless 1 to 47 bytes
    char id[48];
    int32_t kind;       // form_input_kind
    const char *value;  // inside the list's value buffer
    uint8_t checked;
};

// A page's inputs; owned by the caller, released with form_inputs_free.
struct form_inputs {
    form_input *items;
    int count;
    char *values;  // every value back to back, NUL-terminated
    size_t values_used, values_cap;
};

// The page a template names (first comma part of its "Form:" line, trimmed); "" when none or it
// does not fit.
void form_inputs_page_name(const char *tmpl, size_t len, char *out, size_t cap);
// The index of the page among count candidate paths (path_at(i, user)), or -1.
int form_page_find(const char *template_path, const char *page, int count,
                   const char *(*path_at)(int index, void *user), void *user);
// The page of a template on disk, written to out; false when none is found or it does not fit.
bool form_page_fs_find(const char *template_path, const char *tmpl, size_t len, char *out, size_t cap);
// Scans a page's inputs (a null page gives an empty list); false only when memory runs out.
bool form_inputs_scan(const char *page, size_t len, form_inputs *list);
// Releases the list and zeroes it; accepts null.
void form_inputs_free(form_inputs *list);
// The indexes of the inputs that are form variables, in page order; their count.
int form_inputs_variables(const form_inputs *list, int *index, int cap);
// Whether the name is a message header variable (any case).
bool form_inputs_is_message_var(const char *name);
// Value of a named input asked of the caller first; null keeps the page's value.
typedef const char *(*form_value_fn)(const char *name, void *user);
// The message built from the page's "FormData" template and script (a heap string the caller
// frees, length in *out_len) and the attachment name; false when the page has no such template.
bool form_inputs_formdata(const char *page, size_t len, const form_inputs *list, form_value_fn value_of,
                          void *user, char **out, size_t *out_len, char *attach_name, size_t attach_cap);

// The whole file into *out; false when it cannot be read, is empty or is larger than max bytes.
bool forms_read_file(const char *path, size_t max, std::string *out);
