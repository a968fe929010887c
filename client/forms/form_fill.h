// What the form filling view needs of a loaded form without drawing it: digests that tell whether
// the operator changed something, the values typed into a text form carried over when its file is
// read again, and the count of required fields still empty.
#pragma once

#include <cstdint>

#include "client/forms/form_doc.h"

// A 32-bit digest of one node's value (the text of a field or area, the choice, the tick).
uint32_t form_fill_node_hash(const form_node *n);
// A 64-bit digest of every node's value in order; a form has changes when it differs from the
// digest taken at load, save or clear.
uint64_t form_fill_digest(const form_doc *doc);
// The hashes of doc's nodes into base (FORM_MAX_NODES room).
void form_fill_bases(const form_doc *doc, uint32_t *base);
// For every named node of old whose value differs from its base (the operator typed there), the
// first node of fresh with the same kind and name takes that value: a field's or area's text, a
// tick, or the option of the same label (the last one when several have it).
void form_fill_carry(const form_doc *old, const uint32_t *old_base, form_doc *fresh);
// Required nodes still empty: a field or area without text, a choice or radio group without a
// selection, a box not ticked; hidden fields count too.
int form_fill_required_empty(const form_doc *doc);
