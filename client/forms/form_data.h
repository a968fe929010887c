// The form data file ("form.zvfd") that travels with a sent form: a version line with an
// 8-digit fingerprint of the exact form (template and page), then one escaped value per line in
// a field order both stations derive from the form. Field order, fingerprint, encoding, decoding,
// and the file written for the composer when a form is harvested into a mail. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/forms/form_doc.h"
#include "client/forms/form_inputs.h"

struct client_state;

constexpr int FORM_FIELDS_MAX = 512;
constexpr size_t FORM_DATA_MAX = 525376;  // a harvested form data file

struct form_field {
    char name[48];
    int32_t kind;       // the page input's kind, 0 without one
    const char *value;  // initial value: the page input's, or ""
};

// The merged field list; owned by the caller, released with form_fields_free.
struct form_fields {
    form_field items[FORM_FIELDS_MAX + 1];
    int count;
    form_inputs page;
};

// Writes a field's current value (NUL-terminated) into out.
typedef void (*form_field_value_fn)(void *user, const form_field *field, char *out, size_t cap);

// The fingerprint of a template and its page (page may be null): 8 hexadecimal digits.
void form_data_hash8_page(const char *tmpl, size_t len, const char *page, size_t page_len, char out[9]);
// The fingerprint of a template alone.
void form_data_hash8(const char *tmpl, size_t len, char out[9]);
// The variable names of a template in order (48 bytes each); their count.
int form_data_field_order(const char *tmpl, size_t len, char (*names)[48], int cap);
// Writes the file; its length, or 0 when an argument is refused or the output would overflow.
size_t form_data_encode(const char *hash8, const char *const *values, int count, char *out, size_t cap);
// Reads a file: the values into buf with their starts in slots; their count, or -1.
int form_data_decode(const char *text, size_t len, char hash8[9], char *buf, size_t cap, char **slots,
                     int nslots);
// Builds the merged field list of a template and its page; false when there are too many.
bool form_fields_open(const char *tmpl, size_t len, const char *page, size_t page_len, form_fields *fields);
void form_fields_free(form_fields *fields);
// The whole file of a form with a page, values from the callback; its length or 0.
size_t form_data_build_page(const char *tmpl, size_t len, const char *page, size_t page_len,
                            form_field_value_fn value, void *user, char *out, size_t cap);
// The same for a template alone (a text form); 1 to 512 names, else 0.
size_t form_data_build(const char *tmpl, size_t len, form_field_value_fn value, void *user, char *out,
                       size_t cap);
// Writes "form.zvfd" in the client data's "form_data" folder for the composer and sets the
// composer's form data path; the path stays empty when anything fails.
void form_zvfd_prepare(client_state *cs, const char *template_path, const form_doc *doc);
// The value callback over a doc (user is the doc).
void form_data_value_of(void *user, const form_field *field, char *out, size_t cap);
