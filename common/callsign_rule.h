// The station callsign rule both programs hold typed and received callsigns to: 3 to 9 letters,
// digits, '/' and '-', not starting with '/', '-' or '0', with at least one letter and one digit.
// The station's codecs pack only such callsigns; the client checks what the operator types before
// it is sent. Pure functions, any thread.
#pragma once

#include <cstddef>

// Whether the first n characters of text are a station callsign (false for null).
bool callsign_rule_span(const char *text, size_t n);
// Whether text is a station callsign (false for null).
bool callsign_rule_ok(const char *text);
// Whether text can be addressed on the air: a station callsign, or a reserved address ('0' and 1
// to 8 more letters, digits, '/' or '-': every station, a geocast, a net).
bool callsign_rule_addressee(const char *text);
