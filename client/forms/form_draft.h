// Drafts of a half-filled form: field names and values, one per line, in a plain text file the
// operator picks, loaded back by name into the same form or another one. UI thread.
#pragma once

#include "client/forms/form_doc.h"

// Writes the draft ("# Zevra form draft", the optional "form:" line, one name TAB value line per
// named node, line breaks as "%0A"); false when the file cannot be written.
bool form_draft_save(const form_doc *doc, const char *form_ref, const char *path);
// Applies a draft to the loaded doc by name; the number of fields set, or -1 when the file cannot
// be opened.
int form_draft_load(form_doc *doc, const char *path);
