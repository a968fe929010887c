// How answers and stream events reach the models above the core. Each model registers, once at
// start-up, a const table of rows in its own file: an event row names a stream (and, if it wants
// only some events, the event's "type") and the function that hears it; an answer row names the
// handler name a command stores (it survives a reconnect) and the function that takes the answer.
// The core finds a row by name in a sorted table, never by comparing names one by one. A name
// registered twice refuses the later table whole; a name nobody registered is logged once and
// dropped. A part that only listens to streams (the applets) adds listener rows: they hear a
// stream beside the model that holds it, so one delivery reaches both, and own no name. UI
// thread only.
#pragma once

#include <cstddef>

struct client_state;

struct cr_row {
    // Event row: the stream, and the event's "type" (null: every event of the stream).
    const char *stream;
    const char *type;
    void (*on_event)(client_state *cs, const char *stream, const char *event);
    // Answer row: the handler name; err is set when the command failed (answer may be null then).
    const char *answer;
    void (*on_answer)(client_state *cs, const char *answer, const char *err);
};

// Registers a model's rows (kept by address: a static table); false, with nothing registered and
// the clash logged, when a stream and type or an answer name is already taken, or a row is
// malformed.
bool cr_register(const char *model, const cr_row *rows, size_t count);
template <size_t N>
bool cr_register(const char *model, const cr_row (&rows)[N]) {
    return cr_register(model, rows, N);
}
// Adds a part's listener rows (event rows only, kept by address: a static table); the same table
// again changes nothing. False, with nothing added and the row logged, when a row is not an event
// row.
bool cr_listen(const char *part, const cr_row *rows, size_t count);
template <size_t N>
bool cr_listen(const char *part, const cr_row (&rows)[N]) {
    return cr_listen(part, rows, N);
}
// Forgets every registration and what was logged (tests, and the program's end).
void cr_reset();
// An event of a stream to the rows that hear it; the number of functions called.
int cr_event(client_state *cs, const char *stream, const char *event);
// An answer to the row of its handler name; false when nobody registered the name.
bool cr_answer(client_state *cs, const char *handler, const char *answer, const char *err);
// The number of rows registered.
size_t cr_count();
