// A received standard form shown as its sender filled it: the form data file's fingerprint picks
// the installed form whose template and page made it, and that form's viewer page (the second page
// its template's "Form:" line names; the entry page when it names none) is read into a form_doc
// with every value of the file set on the field of its name. UI thread; the caller owns the doc.
#pragma once

#include <cstddef>
#include <string>

#include "client/forms/form_doc.h"

enum form_viewer_result {
    FORM_VIEWER_SHOWN = 0,
    FORM_VIEWER_DAMAGED = 1,  // not a form data file
    FORM_VIEWER_NO_FORM = 2,  // no installed form has its fingerprint
    FORM_VIEWER_NO_PAGE = 3   // the form's viewer page is missing or unreadable
};

// The viewer page named by a template's "Form:" line (after its comma, trimmed); "" when none.
std::string form_viewer_page_name(const char *tmpl, size_t len);
// Fills doc from the form data bytes with the installed forms below root; a form_viewer_result,
// the matching template's path in template_path and a sentence for the operator in msg.
int form_viewer_load(const char *root, const char *data, size_t len, form_doc *doc, std::string *template_path,
                     char *msg, size_t msg_size);
