// Text forms: the operator's own message forms written by hand ("zvform 1", files ending in
// ".zvform"), read into the same form_doc as the standard HTML forms, with the first mistake
// reported by line number in a sentence for the operator; the starter text of a new form, a file
// name for one, its content id, and the converter from a loaded standard form. UI thread; the
// parser uses static scratch storage and is not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/forms/form_doc.h"

// The header as read.
struct zvform_info {
    char name[64];
    int32_t version;
    char author[48];
    char category[96];
    char subject[256];
    char from_winlink[256];
    int32_t field_count;   // set by a full parse
    int32_t subject_line;  // 0 when there is no subject line
    int32_t fields_line;
    size_t fields_offset;  // byte after the "[fields]" line
};

// What the fill tokens of a default take; any text may be null (the token is then removed).
struct zvform_fill {
    const char *mycall, *myname, *grid, *utcdate, *utctime, *date, *time;
    int32_t seq;
};

// The first mistake: its line (0 for whole-file problems) and the sentence.
struct zvform_error {
    int32_t line;
    char message[160];
};

// The full parse into doc (info and err optional); false with the first mistake in err.
bool zvform_parse(const char *text, size_t len, const zvform_fill *fill, form_doc *doc, zvform_info *info,
                  zvform_error *err);
// Line 1 and the header only.
bool zvform_header(const char *text, size_t len, zvform_info *info, zvform_error *err);
// The exact text of a new form.
const char *zvform_starter();
// A text form for a loaded standard form (source_path relative to the forms folder); false when
// the output overflows or the text would pass 16,384 bytes. *dropped counts the variable tags
// that could not be kept.
bool zvform_from_winlink(const form_doc *doc, const char *source_path, const char *callsign, const char *grid,
                         char *out, size_t cap, int *dropped);
// A file name for a new form made from its title ("form.zvform" at worst); its length.
size_t zvform_file_name(const char *title, char *out, size_t cap);
// The content id: the first 8 hexadecimal digits of the SHA-256 of the text with CR LF as LF.
void zvform_hash8(const char *text, size_t len, char out[9]);
// Turns every CR LF into LF in place; the new length.
size_t zvform_normalize(char *text, size_t len);
// Fills the tokens ($MYCALL, $SEQ, ...) of a default value.
void zvform_subst(const zvform_fill *fill, const char *text, char *out, size_t cap);
