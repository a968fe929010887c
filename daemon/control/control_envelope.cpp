#include "daemon/control/control_envelope.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/control/command_descriptor.h"

void command_request_parse(command_request *r, const char *text) {
    *r = command_request{};
    r->text = text;
    // A request is one whole object: a text cut short, with more after its object, or nested
    // deeper than the reader's bound runs nothing.
    if (!text || !json_text_whole(text, nullptr, JSON_DEPTH_MAX)) return;
    json_walk w;
    if (!json_object_open(&w, text, nullptr)) return;
    r->whole = true;
    command_member m;
    while (json_object_next(&w, &m.key, &m.value)) r->members.push_back(m);

    // A member named twice is refused whole: no reader may pick one of the two.
    std::vector<std::string> keys;
    keys.reserve(r->members.size());
    for (const command_member &each : r->members) keys.push_back(json_string_text(each.key));
    std::sort(keys.begin(), keys.end());
    const auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice != keys.end()) {
        r->duplicate = *twice;
        r->members.clear();
        return;
    }

    const json_value req_id = command_request_member(r, "req_id");
    int64_t n = -1;
    if (req_id.kind == JSON_KIND_NUMBER && json_value_int64(req_id, &n) && errno != ERANGE && n >= 0)
        r->req_id = n;
    const json_value client_id = command_request_member(r, "client_id");
    if (client_id.kind == JSON_KIND_NUMBER && json_value_int64(client_id, &n)) r->client_id = n;
    const json_value command = command_request_member(r, "command");
    if (command.kind == JSON_KIND_STRING) {
        r->has_command = true;
        r->command = json_string_text(command);
    }
    r->member = json_string_text(command_request_member(r, "member"));
}

void command_request_wipe(command_request *r) {
    if (!r) return;
    for (command_arg &a : r->args) mbedtls_platform_zeroize(a.s.data(), a.s.size());
}

json_value command_request_member(const command_request *r, const char *key) {
    if (!r || !key) return {};
    for (const command_member &m : r->members)
        if (json_key_is(m.key, key)) return m.value;
    return {};
}

int64_t command_envelope_extract_req_id(const char *request) {
    command_request r;
    command_request_parse(&r, request);
    return r.req_id;
}

// ---- validation ----

namespace {

const char *kind_name(int kind) {
    switch (kind) {
        case JSON_KIND_STRING:
            return "string";
        case JSON_KIND_NUMBER:
            return "number";
        case JSON_KIND_BOOL:
            return "bool";
        case JSON_KIND_OBJECT:
            return "object";
        case JSON_KIND_ARRAY:
            return "array";
        case JSON_KIND_NULL:
            return "null";
        default:
            return "absent";
    }
}

void put(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void put(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
}

// True when raw (escapes kept) equals one of the '|'-separated alternatives.
bool enum_match(const char *values, const std::string &raw) {
    const char *p = values;
    for (;;) {
        const char *bar = std::strchr(p, '|');
        const size_t n = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (n == raw.size() && std::memcmp(p, raw.data(), n) == 0) return true;
        if (!bar) return false;
        p = bar + 1;
    }
}

// The value of an "int" parameter: a JSON number that is a whole number within 64 bits (1e3 is
// 1000; 1.5, 2^64 and 1e308 are not). Null when it reads, else what was got.
const char *read_whole(const json_value &v, int64_t *i, double *f) {
    if (v.len == 0 || v.len > 399) return "number out of range";
    const std::string s(v.begin, v.len);
    char *end = nullptr;
    errno = 0;
    const long long whole = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() && *end == '\0') {
        if (errno == ERANGE) return "number out of range";
        *i = whole;
        *f = static_cast<double>(whole);
        return nullptr;
    }
    const double x = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(x)) return "number out of range";
    if (x != std::trunc(x)) return "number with a fraction";
    // Both bounds are powers of two, exact as doubles; a whole double below 2^63 converts exactly.
    if (x >= 9223372036854775808.0 || x < -9223372036854775808.0) return "number out of range";
    *i = static_cast<int64_t>(x);
    *f = x;
    return nullptr;
}

// The value of a "float" parameter: a finite JSON number. Null when it reads, else what was got.
const char *read_real(const json_value &v, int64_t *i, double *f) {
    if (v.len == 0 || v.len > 399) return "number out of range";
    const std::string s(v.begin, v.len);
    char *end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(x)) return "number out of range";
    *f = x;
    *i = std::fabs(x) < 9.2e18 ? static_cast<int64_t>(x) : (x < 0 ? INT64_MIN : INT64_MAX);
    return nullptr;
}

enum param_type { TYPE_STRING, TYPE_INT, TYPE_FLOAT, TYPE_BOOL, TYPE_OBJECT, TYPE_ARRAY, TYPE_UNKNOWN };

param_type type_of(const char *type) {
    static const struct {
        const char *name;
        param_type type;
    } kTypes[] = {
        {.name = "string", .type = TYPE_STRING}, {.name = "int", .type = TYPE_INT},
        {.name = "float", .type = TYPE_FLOAT},   {.name = "bool", .type = TYPE_BOOL},
        {.name = "object", .type = TYPE_OBJECT}, {.name = "array", .type = TYPE_ARRAY},
    };
    if (!type) return TYPE_UNKNOWN;
    for (const auto &t : kTypes)
        if (std::strcmp(type, t.name) == 0) return t.type;
    return TYPE_UNKNOWN;
}

// The value of an "int" sent as text where the parameter allows it: decimal digits only, within
// 64 bits. Null when it reads, else what was got.
const char *read_digits(const json_value &v, int64_t *i, double *f) {
    const std::string s = json_string_text(v);
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
        return "non-numeric string";
    errno = 0;
    const long long whole = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return "number out of range";
    *i = whole;
    *f = static_cast<double>(whole);
    return nullptr;
}

// Checks one sent value against its declared type and fills the typed fields. Returns null when
// the value is acceptable, else what was got; *check_values tells whether the allowed values apply.
const char *type_check(param_type type, const command_param &p, command_arg *a, bool *check_values) {
    const json_value &v = a->value;
    *check_values = false;
    switch (type) {
        case TYPE_STRING:
            if (v.kind != JSON_KIND_STRING) return kind_name(v.kind);
            *check_values = true;
            a->s = json_string_text(v);
            a->typed = true;
            return nullptr;
        case TYPE_INT:
        case TYPE_FLOAT: {
            if (v.kind == JSON_KIND_STRING) {
                if (type != TYPE_INT || !p.digits_text) return "string";
                if (const char *bad = read_digits(v, &a->i, &a->f)) return bad;
                a->typed = true;
                return nullptr;
            }
            if (v.kind != JSON_KIND_NUMBER) return kind_name(v.kind);
            if (const char *bad = type == TYPE_INT ? read_whole(v, &a->i, &a->f) : read_real(v, &a->i, &a->f))
                return bad;
            *check_values = true;
            a->typed = true;
            return nullptr;
        }
        case TYPE_BOOL:
            if (v.kind == JSON_KIND_STRING) return "non-numeric string";
            if (v.kind != JSON_KIND_BOOL) return kind_name(v.kind);
            a->b = v.len == 4;
            a->typed = true;
            return nullptr;
        case TYPE_OBJECT:
            if (v.kind == JSON_KIND_STRING) {
                *check_values = true;
                a->s = json_string_text(v);
            } else if (v.kind == JSON_KIND_OBJECT) {
                a->s.assign(v.begin, v.len);
            } else {
                return kind_name(v.kind);
            }
            a->typed = true;
            return nullptr;
        case TYPE_ARRAY:
            if (v.kind == JSON_KIND_STRING) return "non-numeric string";
            if (v.kind != JSON_KIND_ARRAY) return kind_name(v.kind);
            a->s.assign(v.begin, v.len);
            a->typed = true;
            return nullptr;
        case TYPE_UNKNOWN:
            break;
    }
    return nullptr;
}

bool declared(const command_descriptor *desc, const json_value &key) {
    for (int i = 0; i < desc->param_count && desc->params; i++)
        if (json_key_is(key, desc->params[i].name)) return true;
    return false;
}

// The first member of the request that is neither an envelope member nor a parameter of desc.
const command_member *undeclared_member(const command_descriptor *desc, const command_request *r) {
    for (const command_member &m : r->members)
        if (!command_envelope_member(m.key) && !declared(desc, m.key)) return &m;
    return nullptr;
}

}  // namespace

bool command_envelope_member(const json_value &key) {
    // "command" names the command, "client_id" the session, "req_id" the answer it waits for,
    // "member" the cluster member that is to run it, and "pad" lengthens a request sent before
    // signing in so that its answer may be as long (the answer limit per request byte).
    static const char *const kEnvelope[] = {"command", "client_id", "req_id", "member", "pad"};
    for (const char *name : kEnvelope)
        if (json_key_is(key, name)) return true;
    return false;
}

bool command_request_validate(const command_descriptor *desc, command_request *r, char *code,
                              size_t code_size, char *message, size_t message_size) {
    put(code, code_size, "%s", "");
    put(message, message_size, "%s", "");
    if (!r) return true;
    r->args.clear();
    if (!desc) return true;
    if (const command_member *stray = undeclared_member(desc, r)) {
        const std::string name = json_string_text(stray->key);
        put(code, code_size, "unknown_param");
        put(message, message_size, "'%.64s' is not a parameter of %s", name.c_str(), desc->name);
        return false;
    }
    if (!desc->params || desc->param_count <= 0) return true;
    r->args.reserve(static_cast<size_t>(desc->param_count));
    for (int i = 0; i < desc->param_count; i++) {
        const command_param &p = desc->params[i];
        if (!p.name) continue;
        r->args.emplace_back();
        command_arg &a = r->args.back();
        a.name = p.name;
        a.value = command_request_member(r, p.name);
        if (a.value.kind == JSON_KIND_ABSENT) {
            if (!p.required) continue;
            put(code, code_size, "missing_required");
            if (p.error_text)
                put(message, message_size, "%s", p.error_text);
            else
                put(message, message_size, "required param '%s' (%s) missing", p.name,
                    p.type ? p.type : "any");
            return false;
        }
        const param_type type = type_of(p.type);
        if (type == TYPE_UNKNOWN) {
            put(code, code_size, "schema_bad_type");
            put(message, message_size,
                "param '%s' has unrecognized declared type '%s'; skipping type validation", p.name,
                p.type ? p.type : "(null)");
            continue;
        }
        bool check_values = false;
        if (const char *got = type_check(type, p, &a, &check_values)) {
            put(code, code_size, "wrong_type");
            if (p.error_text)
                put(message, message_size, "%s", p.error_text);
            else
                put(message, message_size, "param '%s' expected %s, got %s", p.name, p.type, got);
            return false;
        }
        if (check_values && p.values && p.values[0] && a.value.len <= 127) {
            const std::string raw(a.value.begin, a.value.len);
            if (!enum_match(p.values, raw)) {
                put(code, code_size, "bad_enum_value");
                if (p.error_text)
                    put(message, message_size, "%s", p.error_text);
                else
                    put(message, message_size, "param '%s' value '%s' is not one of: %s", p.name, raw.c_str(),
                        p.values);
                return false;
            }
        }
    }
    return true;
}

bool command_envelope_validate(const command_descriptor *desc, const char *request, char *code,
                               size_t code_size, char *message, size_t message_size) {
    if (!request) {
        put(code, code_size, "%s", "");
        put(message, message_size, "%s", "");
        return true;
    }
    command_request r;
    command_request_parse(&r, request);
    return command_request_validate(desc, &r, code, code_size, message, message_size);
}

// ---- typed values ----

const command_arg *command_arg_find(const command_request *r, const char *name) {
    if (!r || !name) return nullptr;
    for (const command_arg &a : r->args)
        if (a.typed && std::strcmp(a.name, name) == 0) return &a;
    return nullptr;
}

int64_t command_arg_int(const command_request *r, const char *name, int64_t def) {
    const command_arg *a = command_arg_find(r, name);
    return a ? a->i : def;
}

double command_arg_float(const command_request *r, const char *name, double def) {
    const command_arg *a = command_arg_find(r, name);
    return a ? a->f : def;
}

bool command_arg_bool(const command_request *r, const char *name, bool def) {
    const command_arg *a = command_arg_find(r, name);
    return a ? a->b : def;
}

const std::string *command_arg_string(const command_request *r, const char *name) {
    const command_arg *a = command_arg_find(r, name);
    return a ? &a->s : nullptr;
}

bool command_arg_whole(const command_request *r, const char *name, int64_t lo, int64_t hi, int64_t *out) {
    if (!r || !name) return false;
    for (const command_arg &a : r->args) {
        if (std::strcmp(a.name, name) != 0) continue;
        if (a.value.kind == JSON_KIND_ABSENT) return true;
        if (a.value.kind != JSON_KIND_NUMBER || !a.typed || a.f != static_cast<double>(a.i) || a.i < lo || a.i > hi)
            return false;
        *out = a.i;
        return true;
    }
    return true;
}

int command_caller_role(const command_request *r) { return r ? r->role : 1; }

size_t command_normalize(char *out, size_t size, const char *name) {
    if (!out || size == 0) return 0;
    size_t n = 0;
    if (name) {
        for (const char *p = name; *p && n + 1 < size && n < COMMAND_NAME_MAX; p++) {
            char c = *p;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out[n++] = c;
        }
    }
    out[n] = '\0';
    return n;
}

bool cmd_raw_json_arg(const command_request *req, const char *name, std::string *out) {
    const json_value v = command_request_member(req, name);
    if (v.kind == JSON_KIND_OBJECT) {
        out->assign(v.begin, v.len);
        return true;
    }
    if (v.kind != JSON_KIND_STRING) return false;
    *out = json_string_text(v);
    return true;
}

const char *const CMD_INET_OFF = "Internet features are switched off on this station for this session.";
