// A filled form printed to a PDF 1.4 file of our own making (no library): fixed letter pages in
// the standard Courier fonts with label-and-field lines, wrapped prose, headings and grids for
// innermost tables, and every field also a live AcroForm widget holding its value, so any PDF
// reader shows, prints and still edits it. UI thread; static work storage for 64 pages and 512
// fields, so not reentrant.
#pragma once

#include "client/forms/form_doc.h"

// Lays out and writes the whole file; true when it was created and every byte written.
bool form_print_to_pdf(const form_doc *doc, const char *path);
