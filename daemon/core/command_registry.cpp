#include "daemon/core/command_registry.h"

#define STB_DS_IMPLEMENTATION
#include <stb/stb_ds.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/arena.h"
#include "daemon/core/cmd_accounts.h"
#include "daemon/core/cmd_seats.h"
#include "daemon/core/cmd_session.h"
#include "common/control_datagram.h"
#include "daemon/core/control_envelope.h"
#include "daemon/core/control_log.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/control_reply.h"
#include "daemon/core/roles.h"
#include "daemon/core/udp_server.h"

struct command_map_entry {
  char* key;
  const command_descriptor* value;
};

struct command_registry {
  command_map_entry* map = nullptr;  // stb_ds string hash map; keys copied; insertion order kept
  zevrad_daemon* daemon = nullptr;
  int count = 0;
  int failures = 0;
};

// The caller's role and the running command, for the handler of the request being dispatched.
static thread_local int g_cmd_caller_role = ROLE_OPERATOR;
static thread_local const char* g_cmd_in_flight = nullptr;

int command_caller_role() { return g_cmd_caller_role; }
const char* command_in_flight() { return g_cmd_in_flight; }

size_t command_normalize(char* out, size_t size, const char* name) {
  if (!out || size == 0) return 0;
  size_t n = 0;
  if (name) {
    for (const char* p = name; *p && n + 1 < size && n < COMMAND_NAME_MAX; p++) {
      char c = *p;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out[n++] = c;
    }
  }
  out[n] = '\0';
  return n;
}

command_registry* command_registry_create_empty(zevrad_daemon* d) {
  command_registry* r = new (std::nothrow) command_registry();
  if (!r) return nullptr;
  r->daemon = d;
  sh_new_strdup(r->map);
  return r;
}

command_registry* command_registry_create(zevrad_daemon* d) {
  if (!d) return nullptr;
  command_registry* r = command_registry_create_empty(d);
  if (!r) return nullptr;
  cmd_system_register(r);
  cmd_session_register(r);
  cmd_seats_register(r);  // the seat commands follow the session commands
  cmd_accounts_register(r);
  cmd_subscribe_register(r);
  // The command files of the other subsystems register here as they are built.
  if (r->failures > 0) {
    ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
            "Command registry: %d registration failure(s) — refusing to build an incomplete command set (see "
            "WARN/ERROR lines above)",
            r->failures);
    command_registry_destroy(r);
    return nullptr;
  }
  ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Command registry created: %d commands", r->count);
  return r;
}

int command_registry_add(command_registry* r, const command_descriptor* desc) {
  if (!r) {
    ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Invalid command registration");
    return -1;
  }
  if (!desc || !desc->name || !desc->handler) {
    ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Invalid command registration");
    r->failures++;
    return -1;
  }
  char norm[COMMAND_NAME_MAX + 1];
  if (command_normalize(norm, sizeof norm, desc->name) == 0) {
    ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Command '%s' normalizes to empty token, not registered", desc->name);
    r->failures++;
    return -1;
  }
  const ptrdiff_t at = shgeti(r->map, norm);
  if (at >= 0) {
    ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
            "Command '%s' collides with already-registered '%s' (both normalize to '%s'), not registered", desc->name,
            r->map[at].value->name, norm);
    r->failures++;
    return -1;
  }
  shput(r->map, norm, desc);
  r->count++;
  ctl_log(CTL_DEBUG, CTL_CAT_GENERAL, "Registered command: %s -> '%s' (%s)", desc->name, norm,
          desc->category ? desc->category : "");
  return 0;
}

const command_descriptor* command_registry_find(command_registry* r, const char* name) {
  if (!r || !name) return nullptr;
  char norm[COMMAND_NAME_MAX + 1];
  command_normalize(norm, sizeof norm, name);
  const ptrdiff_t at = shgeti(r->map, norm);
  return at >= 0 ? r->map[at].value : nullptr;
}

int command_registry_count(command_registry* r) { return r ? r->count : 0; }
int command_registry_failures(command_registry* r) { return r ? r->failures : 0; }
zevrad_daemon* command_registry_daemon(command_registry* r) { return r ? r->daemon : nullptr; }

const command_descriptor* command_registry_at(command_registry* r, int index) {
  if (!r || index < 0 || index >= static_cast<int>(shlen(r->map))) return nullptr;
  return r->map[index].value;
}

void command_registry_destroy(command_registry* r) {
  if (!r) return;
  shfree(r->map);
  delete r;
}

// ---- replies ----

static udp_server* server_of(zevrad_daemon* d) {
  control_plane* cp = control_plane_of(d);
  return cp ? cp->server : nullptr;
}

static const char kInternalError[] =
    "{\"type\":\"error\",\"error\":\"internal: response construction failed\",\"code\":\"internal_error\"}";

void command_send_response(zevrad_daemon* d, const char* reply) {
  if (!d) return;
  if (!reply) {
    ctl_log(CTL_ERROR, CTL_CAT_CMD,
            "command_send_response: response construction failed (builder overflow?) cmd=%s — sending internal_error "
            "envelope",
            g_cmd_in_flight ? g_cmd_in_flight : "?");
    reply = kInternalError;
  }
  udp_server_send_response(server_of(d), 0, reply);
}

void command_send_success(zevrad_daemon* d, const char* type, const char* message) {
  if (!d || !type) return;
  ReplyObject r;
  r.str("type", type);
  if (message) r.str("message", message);
  command_send_response(d, r.text());
}

void command_send_error(zevrad_daemon* d, const char* message) {
  if (!d) return;
  ReplyObject r;
  r.str("type", "error").str("error", message ? message : "Unknown error");
  command_send_response(d, r.text());
}

const char* command_send_error_code(zevrad_daemon* d, arena* a, const char* code, const char* message) {
  ReplyObject r;
  r.str("type", "error").str("error", message ? message : "Unknown error").str("code", code ? code : "");
  const char* text = r.text();
  if (d) {
    command_send_response(d, text);
    return nullptr;
  }
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char* out = static_cast<char*>(arena_alloc(a, n + 1));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// ---- envelope ----

int64_t command_envelope_extract_req_id(const char* request) {
  ctrl_json_value v = ctrl_json_member(request, "req_id");
  if (v.kind != CTRL_JSON_NUMBER) return -1;
  std::string s(v.begin, v.len);
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE || n < 0) return -1;
  return n;
}

static const char* kind_name(ctrl_json_kind k) {
  switch (k) {
    case CTRL_JSON_NUMBER: return "number";
    case CTRL_JSON_BOOL: return "bool";
    case CTRL_JSON_OBJECT: return "object";
    case CTRL_JSON_ARRAY: return "array";
    case CTRL_JSON_NULL: return "null";
    default: return "absent";
  }
}

static void put(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void put(char* buf, size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
}

// True when raw (escapes kept) equals one of the '|'-separated alternatives.
static bool enum_match(const char* values, const std::string& raw) {
  const char* p = values;
  for (;;) {
    const char* bar = std::strchr(p, '|');
    const size_t n = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
    if (n == raw.size() && std::memcmp(p, raw.data(), n) == 0) return true;
    if (!bar) return false;
    p = bar + 1;
  }
}

bool command_envelope_validate(const command_descriptor* desc, const char* request, char* code, size_t code_size,
                               char* message, size_t message_size) {
  put(code, code_size, "%s", "");
  put(message, message_size, "%s", "");
  if (!desc || !request || !desc->params || desc->param_count <= 0) return true;
  for (int i = 0; i < desc->param_count; i++) {
    const command_param& p = desc->params[i];
    if (!p.name) continue;
    const ctrl_json_value v = ctrl_json_member(request, p.name);
    if (v.kind == CTRL_JSON_ABSENT) {
      if (!p.required) continue;
      put(code, code_size, "missing_required");
      if (p.error_text) put(message, message_size, "%s", p.error_text);
      else put(message, message_size, "required param '%s' (%s) missing", p.name, p.type ? p.type : "any");
      return false;
    }
    const char* type = p.type ? p.type : "";
    const char* got = nullptr;  // non-null: wrong type
    bool check_values = false;
    if (std::strcmp(type, "string") == 0) {
      if (v.kind == CTRL_JSON_STRING) check_values = true;
      else if (v.kind != CTRL_JSON_OBJECT) got = kind_name(v.kind);
    } else if (std::strcmp(type, "int") == 0 || std::strcmp(type, "float") == 0) {
      if (v.kind == CTRL_JSON_STRING) {
        bool numeric = v.len > 0 && v.len <= 63;
        if (numeric) {
          std::string s(v.begin, v.len);
          char* end = nullptr;
          std::strtod(s.c_str(), &end);
          numeric = end && *end == '\0';
        }
        if (numeric) check_values = true;
        else got = "non-numeric string";
      } else if (v.kind != CTRL_JSON_NUMBER) {
        got = kind_name(v.kind);
      }
    } else if (std::strcmp(type, "bool") == 0) {
      if (v.kind == CTRL_JSON_STRING) got = "non-numeric string";
      else if (v.kind != CTRL_JSON_BOOL) got = kind_name(v.kind);
    } else if (std::strcmp(type, "object") == 0) {
      if (v.kind == CTRL_JSON_STRING) check_values = true;
      else if (v.kind != CTRL_JSON_OBJECT) got = kind_name(v.kind);
    } else if (std::strcmp(type, "array") == 0) {
      if (v.kind == CTRL_JSON_STRING) got = "non-numeric string";
      else if (v.kind != CTRL_JSON_ARRAY) got = kind_name(v.kind);
    } else {
      put(code, code_size, "schema_bad_type");
      put(message, message_size, "param '%s' has unrecognized declared type '%s'; skipping type validation", p.name,
          p.type ? p.type : "(null)");
      continue;
    }
    if (got) {
      put(code, code_size, "wrong_type");
      if (p.error_text) put(message, message_size, "%s", p.error_text);
      else put(message, message_size, "param '%s' expected %s, got %s", p.name, type, got);
      return false;
    }
    if (check_values && p.values && p.values[0] && v.len <= 127) {
      const std::string raw(v.begin, v.len);
      if (!enum_match(p.values, raw)) {
        put(code, code_size, "bad_enum_value");
        if (p.error_text) put(message, message_size, "%s", p.error_text);
        else put(message, message_size, "param '%s' value '%s' is not one of: %s", p.name, raw.c_str(), p.values);
        return false;
      }
    }
  }
  return true;
}

// ---- dispatch ----

static void send_coded(zevrad_daemon* d, const char* code, const char* message) {
  command_send_error_code(d, nullptr, code, message);
}

// Checks the caller's session and account; false when the request was answered with a refusal.
static bool session_recheck(command_registry* r, const command_descriptor* desc, const char* request, int* role) {
  zevrad_daemon* d = r->daemon;
  udp_server* s = server_of(d);
  const int64_t cid = ctrl_json_int64(request, "client_id", 0);
  if (cid <= 0 || cid > 0xffffffffLL) {
    send_coded(d, "unauthorized", "missing 'client_id' — call 'auth' first");
    return false;
  }
  const uint32_t id = static_cast<uint32_t>(cid);
  if (!udp_server_session_touch(s, id, udp_server_now_ms(s))) {
    send_coded(d, "unauthorized", "client_id not found or expired — re-authenticate");
    return false;
  }
  const int srole = udp_server_session_role(s, id);
  *role = srole > 0 ? srole : ROLE_OPERATOR;
  char account[25] = {};
  int version = 0;
  udp_server_session_account(s, id, account, sizeof account, &version);
  const int current = accounts_version(d);
  if (version == current) return true;
  if (account[0]) {
    operator_account acc;
    if (account_load(d, account, &acc) && acc.enabled) {
      if (acc.role != *role) {
        ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "account_role_adopted",
                      {ctl_kv::str("account", account), ctl_kv::str("role", cmd_role_name(acc.role))});
      }
      udp_server_session_adopt_role(s, id, acc.role, current);
      *role = acc.role;
      return true;
    }
    if (desc->emergency_ok) {
      ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "account_revoked_emergency_allowed",
                    {ctl_kv::str("account", account), ctl_kv::str("command", desc->name)});
      return true;
    }
    ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "account_revoked",
                  {ctl_kv::str("account", account), ctl_kv::num("client_id", id)});
    udp_server_session_destroy(s, id);
    send_coded(d, "account_revoked", "your operator account was removed or suspended — re-authenticate");
    return false;
  }
  if (accounts_org_posture(d) && !accounts_guest_lane(d)) {
    if (!desc->emergency_ok) {
      ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "guest_access_revoked", {ctl_kv::num("client_id", id)});
      udp_server_session_destroy(s, id);
      send_coded(d, "accounts_required",
                 "walk-up guest access was turned off on this station — sign in with an operator account");
      return false;
    }
    ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "guest_closed_emergency_allowed", {ctl_kv::str("command", desc->name)});
    // Not adopted: the guest's next ordinary command is checked again and ends the session.
    return true;
  }
  udp_server_session_adopt_role(s, id, *role, current);
  return true;
}

// The cluster seam: 0 no cluster, 1 this daemon, 2 another member, 3 unknown member.
static int cluster_classify_member(zevrad_daemon*, const char*) { return 0; }

// Handles "member"; true when the request goes on here, false when it was answered.
static bool member_proxy(command_registry* r, const char* request) {
  zevrad_daemon* d = r->daemon;
  udp_server* s = server_of(d);
  std::string member;
  if (!ctrl_json_string(request, "member", &member) || member.empty()) return true;
  const int64_t cid = ctrl_json_int64(request, "client_id", 0);
  if (cid <= 0 || cid > 0xffffffffLL || !udp_server_session_touch(s, static_cast<uint32_t>(cid), udp_server_now_ms(s))) {
    send_coded(d, "unauthorized", "'member' proxying requires an authenticated session");
    return false;
  }
  switch (cluster_classify_member(d, member.c_str())) {
    case 1:
      return true;
    case 3:
      send_coded(d, "cluster_unknown_member", "no cluster member matches that id or label");
      return false;
    default:
      // No cluster in this build: another member can never be named.
      send_coded(d, "not_in_cluster", "'member' proxying requires this daemon to be in a cluster");
      return false;
  }
}

static void dispatch_core(command_registry* r, const char* request, bool preauthed, int given_role) {
  if (!r || !request) {
    ctl_log(CTL_ERROR, CTL_CAT_CMD, "Invalid dispatch parameters");
    return;
  }
  zevrad_daemon* d = r->daemon;
  udp_server* s = server_of(d);
  // A nested dispatch (a proxied command run from a handler) must give the outer request back its state.
  const int outer_role = g_cmd_caller_role;
  const char* outer_in_flight = g_cmd_in_flight;
  const int64_t outer_req_id = udp_server_current_req_id(s);

  int role = preauthed ? given_role : ROLE_OPERATOR;
  udp_server_set_current_req_id(s, command_envelope_extract_req_id(request));
  arena* a = arena_create(4096);
  if (!a) {
    ctl_log(CTL_ERROR, CTL_CAT_CMD, "Failed to create temporary arena for command");
    command_send_error(d, "Internal server error");
    udp_server_set_current_req_id(s, outer_req_id);
    return;
  }
  std::string name;
  const command_descriptor* desc = nullptr;
  char norm[COMMAND_NAME_MAX + 1];
  if (!ctrl_json_string(request, "command", &name)) {
    ctl_log(CTL_WARN, CTL_CAT_CMD, "Received command without 'command' field");
    command_send_error(d, "Missing 'command' field");
    goto done;
  }
  ctl_log(CTL_DEBUG, CTL_CAT_CMD, "Dispatching command: %s", name.c_str());
  command_normalize(norm, sizeof norm, name.c_str());
  desc = command_registry_find(r, name.c_str());
  if (!desc) {
    ctl_log(CTL_WARN, CTL_CAT_CMD, "Unknown command: %s (normalized: %s)", name.c_str(), norm);
    command_send_error(d, "Unknown command");
    goto done;
  }
  if (!preauthed && !desc->is_public && !session_recheck(r, desc, request, &role)) goto done;
  if (!preauthed && !member_proxy(r, request)) goto done;
  {
    char code[32], message[256];
    if (!command_envelope_validate(desc, request, code, sizeof code, message, sizeof message)) {
      ctl_log(CTL_WARN, CTL_CAT_CMD, "Envelope rejected (cmd=%s code=%s): %s", desc->name, code, message);
      if (desc->emergency_ok) {
        // The emergency admission table is not built yet; the refusal is still recorded.
        ctl_log_event(CTL_ERROR, CTL_CAT_CMD, "emergency_command_refused",
                      {ctl_kv::str("command", desc->name), ctl_kv::str("code", code)});
      }
      ReplyObject refusal;
      refusal.str("type", "error").str("error", message).str("code", code).str("command", desc->name);
      command_send_response(d, refusal.text());
      goto done;
    }
  }
  if (!desc->is_public) {
    const int required = cmd_role_required(desc);
    if (role < required) {
      ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "insufficient_role",
                    {ctl_kv::str("command", desc->name), ctl_kv::str("required", cmd_role_name(required)),
                     ctl_kv::str("role", cmd_role_name(role))});
      ReplyObject refusal;
      refusal.str("type", "error").str("error", "insufficient role for this command").str("code", "insufficient_role");
      refusal.str("required", cmd_role_name(required)).str("role", cmd_role_name(role)).str("command", desc->name);
      command_send_response(d, refusal.text());
      goto done;
    }
  }
  g_cmd_caller_role = role;
  g_cmd_in_flight = desc->name;
  desc->handler(d, request, a);

done:
  g_cmd_caller_role = outer_role;
  g_cmd_in_flight = outer_in_flight;
  udp_server_set_current_req_id(s, outer_req_id);
  arena_destroy(a);
}

void command_registry_dispatch(command_registry* r, const char* request) { dispatch_core(r, request, false, 0); }

void command_registry_dispatch_preauthed(command_registry* r, const char* request, int role) {
  dispatch_core(r, request, true, role);
}
