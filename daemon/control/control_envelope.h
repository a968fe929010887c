// A control command read once: the dispatcher parses the request text into a command_request
// (the envelope members req_id, client_id, command and member, and every top-level member where
// it stands), the validator fills the typed values of the command's declared parameters, and the
// handler reads those values and the caller's role from the same record. Control server thread;
// the dispatcher owns the record for one request, and its texts point into the request text,
// which outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

struct command_descriptor;

// One declared parameter as the request gave it.
struct command_arg {
    const char *name = nullptr;  // the declared name (the descriptor's text)
    json_value value;            // as sent; kind ABSENT when not sent
    bool typed = false;          // a value of the declared type was read into the fields below
    int64_t i = 0;               // "int" and "float": the value (a float truncated toward zero)
    double f = 0;                // "int" and "float": the value
    bool b = false;              // "bool"
    std::string s;               // "string": the unescaped text; "object", "array": the raw text
};

struct command_member {
    json_value key;  // raw key text
    json_value value;
};

struct command_request {
    const char *text = nullptr;           // the request as received
    bool whole = false;                   // the text is one well-formed JSON object
    std::string duplicate;                // the first top-level member named twice, else empty
    std::vector<command_member> members;  // top-level members in order (none unless whole)
    int64_t req_id = -1;                  // a number reading as a non-negative int64, else -1
    int64_t client_id = 0;                // a number, else 0
    bool has_command = false;             // "command" is a string
    std::string command;                  // its unescaped text
    std::string member;                   // "member" when a string, else empty
    std::vector<command_arg> args;        // one per declared parameter, filled by the validator
    int role = 1;                         // the caller's role while the handler runs (operator otherwise)
    const char *name = nullptr;           // the registered name of the command whose handler runs
};

// Reads the request text into r (any text: missing members stay at their defaults). A text that
// is not one whole object, or names a member twice, reads as no members and no envelope.
void command_request_parse(command_request *r, const char *text);
// Overwrites the texts of the typed values (a password among them) before the record is dropped.
void command_request_wipe(command_request *r);
// The first top-level member named key; ABSENT when there is none.
json_value command_request_member(const command_request *r, const char *key);

// The members every request may carry beside its command's parameters.
bool command_envelope_member(const json_value &key);

// Checks the request against desc and fills r->args. True when the request is acceptable; false
// with a code and a message otherwise: a member that is neither an envelope member nor one of
// desc's parameters ("unknown_param"), a missing required parameter, a value its declared type
// does not read whole (an "int" is a JSON number without a fraction within 64 bits, a "float" a
// finite JSON number), or a value outside the allowed ones. A declared type the validator does
// not know leaves "schema_bad_type" in code and is not refused.
bool command_request_validate(const command_descriptor *desc, command_request *r, char *code,
                              size_t code_size, char *message, size_t message_size);
// The same on a request text.
bool command_envelope_validate(const command_descriptor *desc, const char *request, char *code,
                               size_t code_size, char *message, size_t message_size);
// "req_id" when it is a JSON number reading as a non-negative int64 (top-level only), else -1.
int64_t command_envelope_extract_req_id(const char *request);

// Values of declared parameters for handlers. A parameter that was not sent, or was sent in a
// form its declared type does not read (an object for a "string"), gives the default (null for
// the string form).
const command_arg *command_arg_find(const command_request *r, const char *name);
int64_t command_arg_int(const command_request *r, const char *name, int64_t def);
double command_arg_float(const command_request *r, const char *name, double def);
bool command_arg_bool(const command_request *r, const char *name, bool def);
const std::string *command_arg_string(const command_request *r, const char *name);

// A "_json" parameter as raw JSON text: an object as written, a string as its unescaped value;
// false when absent (or of another kind).
bool cmd_raw_json_arg(const command_request *req, const char *name, std::string *out);
// A parameter that must be a whole number: true when it was not sent (*out untouched) or was sent
// as a JSON number without a fraction from lo to hi (*out set); false for anything else (a text
// such as "1", 1.5, a number out of range).
bool command_arg_whole(const command_request *r, const char *name, int64_t lo, int64_t hi, int64_t *out);

// The role of the caller of the command being handled (1 operator, 2 technician, 3 administrator);
// 1 for no request.
int command_caller_role(const command_request *r);

// The answer of the internet commands on a daemon running without its internet worker.
extern const char *const CMD_INET_OFF;
