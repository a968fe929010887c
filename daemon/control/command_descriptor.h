// A command as the control interface knows it: its name, help, category, handler, declared
// parameters and the role it needs. The command files define their descriptors as constant rows;
// the registry keeps pointers to them.
#pragma once

#include <cstddef>

struct arena;
struct command_request;
struct zevrad_daemon;

// The roles of a session, lowest first.
constexpr int ROLE_OPERATOR = 1;
constexpr int ROLE_TECHNICIAN = 2;
constexpr int ROLE_ADMINISTRATOR = 3;

// Runs a command whose request passed every check: the request record holds its typed
// parameters, the caller's role and the command's name.
typedef void (*command_handler)(zevrad_daemon *d, const command_request *req, arena *a);

// Rows name their fields ({.name = "id", .type = "int", .required = true}); a field left out is
// null, false or 0.
struct command_param {
    const char *name = nullptr;  // member name; a record without a name is skipped
    const char *type = nullptr;  // "string", "int", "float", "bool", "object", "array"; others: no type test
    const char *description = nullptr;
    bool required = false;
    const char *default_value = nullptr;  // shown by help only
    const char *values = nullptr;         // allowed values separated by '|'
    const char *error_text = nullptr;     // message instead of the generated one
    bool digits_text = false;             // an "int" that may also come as a string of decimal digits
};

struct command_descriptor {
    const char *name = nullptr;
    const char *help = nullptr;
    const char *category = nullptr;
    command_handler handler = nullptr;
    const command_param *params = nullptr;
    int param_count = 0;
    bool is_public = false;     // needs no session
    int role = 0;               // required role (ROLE_*) when above 0; 0 = by category
    bool emergency_ok = false;  // stays allowed for a revoked account or a closed guest lane
};

constexpr size_t COMMAND_NAME_MAX = 64;

// The name as the registry keys it: lower case, letters and digits only, at most COMMAND_NAME_MAX
// characters; the length written.
size_t command_normalize(char *out, size_t size, const char *name);
