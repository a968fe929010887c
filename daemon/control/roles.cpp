/*
 * Decides which role a command needs and which role a sign-in gets, and keeps the operator
 * accounts that sign-ins are checked against. Accounts are small JSON texts stored as settings
 * under "account.<name>"; each change is written to the store, then journaled to the cluster, then
 * counted in the accounts version. A sign-in naming a stored account is settled by that account
 * alone. Others fall back to the station passwords, where one enabled account is enough to limit
 * them to a guest operator, if guests are admitted at all.
 */
#include "daemon/control/roles.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "daemon/control/control_cluster.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/verifiers.h"
#include "daemon/stationdb/station_settings.h"

const char *cmd_role_name(int role) {
    if (role == ROLE_TECHNICIAN) return "technician";
    if (role == ROLE_ADMINISTRATOR) return "administrator";
    return "operator";
}

// Exact lowercase names only; -1 for null or anything else, so callers must check before using the
// result as a role.
int cmd_role_from_name(const char *text) {
    if (!text) return -1;
    if (std::strcmp(text, "administrator") == 0) return ROLE_ADMINISTRATOR;
    if (std::strcmp(text, "technician") == 0) return ROLE_TECHNICIAN;
    if (std::strcmp(text, "operator") == 0) return ROLE_OPERATOR;
    return -1;
}

// Categories not listed here, and a null one, fall to operator, so a new category that needs more
// must be added to a list or its commands given their own role.
int cmd_category_default_role(const char *category) {
    if (!category) return ROLE_OPERATOR;
    static const char *const admin[] = {"crypto", "cluster"};
    static const char *const tech[] = {"config", "radio", "audio", "mailserver", "inet_sources", "system"};
    for (const char *c : admin)
        if (std::strcmp(category, c) == 0) return ROLE_ADMINISTRATOR;
    for (const char *c : tech)
        if (std::strcmp(category, c) == 0) return ROLE_TECHNICIAN;
    return ROLE_OPERATOR;
}

// A role of 0 in the descriptor means "use the category's": a "radio" command with role 0 needs a
// technician. A missing descriptor asks for the highest role.
int cmd_role_required(const command_descriptor *desc) {
    if (!desc) return ROLE_ADMINISTRATOR;
    return desc->role != 0 ? desc->role : cmd_category_default_role(desc->category);
}

static bool set(const char *v) { return v && v[0]; }

// Tries the highest tier first, so a password shared by two tiers gives the higher role. The
// station password alone means administrator while no administrator verifier is set, and operator
// once one is. Empty verifiers are skipped, never matched; -1 when nothing matches.
int cmd_role_resolve_auth(const char *password, const char *station, const char *technician,
                          const char *administrator) {
    if (!password) return -1;
    if (set(administrator) && auth_hash_verify(administrator, password)) return ROLE_ADMINISTRATOR;
    if (set(technician) && auth_hash_verify(technician, password)) return ROLE_TECHNICIAN;
    if (set(station) && auth_hash_verify(station, password))
        return set(administrator) ? ROLE_OPERATOR : ROLE_ADMINISTRATOR;
    return -1;
}

// ---- accounts ----

static station_manager *store_of(zevrad_daemon *d) {
    control_plane *cp = control_plane_of(d);
    return cp ? cp->store : nullptr;
}

// Folds ASCII capitals and accepts 1 to 24 letters, digits, '_' or '-': "Ops-1" becomes "ops-1",
// "ops 1" is refused. On a refused character out is left partly written and unterminated, so use
// it only after true.
bool account_name_normalize(const char *text, char *out, size_t size) {
    if (!text || !out) return false;
    const size_t n = std::strlen(text);
    if (n < 1 || n > 24 || n + 1 > size) return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
        out[i] = c;
    }
    out[n] = '\0';
    return true;
}

// True only for a name already in folded form. Load, store and delete insist on this, so one
// account cannot end up under two keys that differ in case.
static bool name_valid(const char *name) {
    char tmp[25];
    return account_name_normalize(name, tmp, sizeof tmp) && std::strcmp(tmp, name) == 0;
}

bool account_encode(const operator_account *acc, char *out, size_t size) {
    if (!acc || !out) return false;
    ReplyObject j;
    j.str("h", acc->hash).str("s", acc->salt).num("i", acc->iterations).num("r", acc->role);
    j.num("e", acc->enabled ? 1 : 0).str("p", acc->position);
    const char *text = j.text();
    if (!text) return false;
    const size_t n = std::strlen(text);
    // account_load reads into 256 bytes, so anything that would not fit there with its terminator
    // is refused before it is stored.
    if (n >= 256 || n + 1 > size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// A stored number member; 0 when absent or not a number.
static int64_t stored_number(const char *json, const char *key) {
    const json_value v = json_member(json, key);
    int64_t n = 0;
    return v.kind == JSON_KIND_NUMBER && json_value_int64(v, &n) ? n : 0;
}

// Checks hash, salt, role and iteration count before touching out, so a rejected record leaves the
// caller's entry as it was. A missing "e" reads as 0, which makes the account disabled.
bool account_decode(const char *name, const char *json, operator_account *out) {
    if (!name || !json || !out) return false;
    const json_value hv = json_member(json, "h"), sv = json_member(json, "s");
    if (hv.kind != JSON_KIND_STRING || sv.kind != JSON_KIND_STRING) return false;
    const std::string h = json_string_text(hv), s = json_string_text(sv);
    if (h.empty() || s.empty() || h.size() >= 64 || s.size() >= 32) return false;
    const int64_t r = stored_number(json, "r");
    const int64_t i = stored_number(json, "i");
    // The upper bound keeps the count within int32_t for the cast below and limits how long one
    // password check can take.
    if (r < 1 || r > 3 || i <= 0 || i > 100000000) return false;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, "%s", name);
    std::memcpy(out->hash, h.c_str(), h.size() + 1);
    std::memcpy(out->salt, s.c_str(), s.size() + 1);
    out->iterations = static_cast<int32_t>(i);
    out->role = static_cast<int32_t>(r);
    out->enabled = stored_number(json, "e") != 0;
    const json_value pv = json_member(json, "p");
    if (pv.kind == JSON_KIND_STRING)
        std::snprintf(out->position, sizeof out->position, "%s", json_string_text(pv).c_str());
    return true;
}

bool account_load(zevrad_daemon *d, const char *name, operator_account *out) {
    station_manager *sm = store_of(d);
    if (!sm || !name_valid(name)) return false;
    // "account." (8), a name of at most 24 and the terminator need 33 bytes, so the key is never
    // cut.
    char key[40], value[256];
    std::snprintf(key, sizeof key, "account.%s", name);
    if (!station_manager_setting_get(sm, key, value, sizeof value) || !value[0]) return false;
    return account_decode(name, value, out);
}

bool account_store(zevrad_daemon *d, const operator_account *acc) {
    station_manager *sm = store_of(d);
    if (!sm || !acc || !name_valid(acc->name)) return false;
    char key[40], value[256];
    if (!account_encode(acc, value, sizeof value)) return false;
    std::snprintf(key, sizeof key, "account.%s", acc->name);
    // A failed write returns before the journal and the version bump, so neither reports a change
    // the store does not hold.
    if (!station_manager_setting_set(sm, key, value)) return false;
    control_cluster_setting_journal(d, key, value);
    accounts_version_bump(d);
    ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "account_stored",
                  {ctl_kv::str("account", acc->name), ctl_kv::str("role", cmd_role_name(acc->role)),
                   ctl_kv::flag("enabled", acc->enabled)});
    return true;
}

bool account_delete(zevrad_daemon *d, const char *name) {
    station_manager *sm = store_of(d);
    if (!sm || !name_valid(name)) return false;
    char key[40];
    std::snprintf(key, sizeof key, "account.%s", name);
    // Deleting stores an empty value under the key; account_load treats an empty value as no
    // account.
    if (!station_manager_setting_set(sm, key, "")) return false;
    control_cluster_setting_journal(d, key, "");
    accounts_version_bump(d);
    ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "account_deleted", {ctl_kv::str("account", name)});
    return true;
}

// Returns how many accounts were decoded into out, 0 without a store, or -1 when there are more
// rows than fit. Rows with an invalid name or record are skipped, so the count can be lower than
// the number of rows.
int account_list(zevrad_daemon *d, operator_account *out, int n) {
    station_manager *sm = store_of(d);
    if (!sm || !out || n <= 0) return 0;
    const int cap = n < ACCOUNTS_MAX ? n : ACCOUNTS_MAX;
    // One row more than the cap is requested, so that a full list can be told from one that was
    // cut off.
    std::unique_ptr<setting_row[]> rows(new setting_row[cap + 1]);
    const int got = station_manager_setting_list_prefix(sm, "account.", rows.get(), cap + 1);
    if (got > cap) {
        ctl_log_event(CTL_ERROR, CTL_CAT_SESSION, "accounts_enumeration_saturated",
                      {ctl_kv::num("rows", got), ctl_kv::num("cap", cap)});
        return -1;
    }
    int count = 0;
    for (int i = 0; i < got; i++) {
        // Skips the 8 characters of "account.". The setting "accounts.guest_lane" does not share
        // that prefix, since its eighth character is 's' and not '.'.
        const char *name = rows[i].key + 8;
        if (!name_valid(name)) continue;
        if (account_decode(name, rows[i].value, &out[count])) count++;
    }
    return count;
}

// Tells a caller whether an administrator would remain if the named account were removed or
// demoted; a null name leaves nobody out. -1 means the list could not be read in full and must not
// be taken for a count.
int accounts_enabled_admins_except(zevrad_daemon *d, const char *name) {
    std::unique_ptr<operator_account[]> accs(new operator_account[ACCOUNTS_MAX]);
    const int n = account_list(d, accs.get(), ACCOUNTS_MAX);
    if (n < 0) return -1;
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (accs[i].enabled && accs[i].role == ROLE_ADMINISTRATOR &&
            (!name || std::strcmp(accs[i].name, name) != 0)) {
            count++;
        }
    }
    return count;
}

// 1 org (an enabled account, or the list is saturated), 0 otherwise.
static bool org_from_list(zevrad_daemon *d) {
    std::unique_ptr<operator_account[]> accs(new operator_account[ACCOUNTS_MAX]);
    const int n = account_list(d, accs.get(), ACCOUNTS_MAX);
    // With the list cut off, an enabled account may be among the unread rows, so the stricter
    // answer is given.
    if (n < 0) return true;
    for (int i = 0; i < n; i++)
        if (accs[i].enabled) return true;
    return false;
}

bool accounts_org_posture(zevrad_daemon *d) { return org_from_list(d); }

bool accounts_tier_split_on(zevrad_daemon *d) {
    control_plane *cp = control_plane_of(d);
    if (!cp) return false;
    // set_password may be rewriting the verifiers on the command thread, so even this look at
    // their first bytes needs the lock.
    std::lock_guard<std::mutex> g(cp->credentials_mu);
    return cp->password_technician[0] || cp->password_administrator[0];
}

// For callers that already know the org answer, as it spares them another listing of the accounts.
const char *accounts_posture_name_for(zevrad_daemon *d, bool org) {
    if (org) return "org";
    return accounts_tier_split_on(d) ? "solo_split" : "solo";
}

const char *accounts_posture_name(zevrad_daemon *d) {
    return accounts_posture_name_for(d, accounts_org_posture(d));
}

// Guests are admitted unless the setting is exactly "off"; no store or no stored value also means
// open.
bool accounts_guest_lane(zevrad_daemon *d) {
    station_manager *sm = store_of(d);
    if (!sm) return true;
    char v[16];
    if (!station_manager_setting_get(sm, "accounts.guest_lane", v, sizeof v)) return true;
    return std::strcmp(v, "off") != 0;
}

bool accounts_set_guest_lane(zevrad_daemon *d, bool on) {
    station_manager *sm = store_of(d);
    if (!sm || !station_manager_setting_set(sm, "accounts.guest_lane", on ? "on" : "off")) return false;
    control_cluster_setting_journal(d, "accounts.guest_lane", on ? "on" : "off");
    accounts_version_bump(d);
    ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "accounts_guest_lane_set",
                  {ctl_kv::str("state", on ? "on" : "off")});
    return true;
}

int accounts_version(zevrad_daemon *d) {
    control_plane *cp = control_plane_of(d);
    return cp ? cp->accounts_version.load() : 0;
}

void accounts_version_bump(zevrad_daemon *d) {
    control_plane *cp = control_plane_of(d);
    // Atomic, because the version may be read on one thread while another changes an account.
    if (cp) cp->accounts_version.fetch_add(1);
}

bool accounts_key_is_account(const char *key) {
    return key && (std::strncmp(key, "account.", 8) == 0 || std::strcmp(key, "accounts.guest_lane") == 0);
}

// Returns 1 when a plaintext password was replaced by its verifier, 0 when there was nothing to do
// (no store, empty, or already encoded), -1 on failure. On -1 the caller's value is still the
// plaintext.
int accounts_migrate_tier_password_ex(zevrad_daemon *d, const char *key, char *value, size_t size) {
    station_manager *sm = store_of(d);
    if (!sm || !key || !value || !value[0] || auth_hash_is_encoded(value)) return 0;
    char verifier[AUTH_HASH_TEXT_SIZE];
    if (!auth_hash_make(value, verifier, sizeof verifier) || std::strlen(verifier) + 1 > size) return -1;
    if (!station_manager_setting_set(sm, key, verifier)) return -1;
    // Clears the whole buffer first, so no tail of a plaintext longer than the verifier remains.
    // This comes after the store has accepted the verifier.
    std::memset(value, 0, size);
    std::memcpy(value, verifier, std::strlen(verifier) + 1);
    ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Migrated plaintext '%s' to a PBKDF2 verifier", key);
    return 1;
}

bool accounts_migrate_tier_password(zevrad_daemon *d, const char *key, char *value, size_t size) {
    return accounts_migrate_tier_password_ex(d, key, value, size) == 1;
}

static void refuse(auth_result *r, const char *code, const char *message) {
    r->role = -1;
    std::snprintf(r->code, sizeof r->code, "%s", code);
    std::snprintf(r->message, sizeof r->message, "%s", message);
}

// On true, result holds the role and either the account or the guest mark; on false, role is -1
// with a code and message. org is filled in before any password check, so it is also set on
// refusals that come after one.
bool accounts_resolve_auth(zevrad_daemon *d, const char *name, const char *password, auth_result *result) {
    if (!result) return false;
    std::memset(result, 0, sizeof *result);
    result->role = -1;
    control_plane *cp = control_plane_of(d);
    if (!cp || !password) {
        refuse(result, "unauthorized", "invalid password");
        return false;
    }
    result->org = org_from_list(d);

    char folded[25] = {};
    operator_account acc;
    bool have_account = false;
    // A name that is malformed or has no stored account is no error here: the password is then
    // tried as a station password.
    if (name && std::strlen(name) >= 1 && std::strlen(name) <= 24 &&
        account_name_normalize(name, folded, sizeof folded)) {
        have_account = account_load(d, folded, &acc);
    }
    // Once the account exists the station passwords are not tried, so a disabled account cannot
    // get in through them under its own name. The log tells a disabled account from a wrong
    // password; the answer does not.
    if (have_account) {
        if (acc.enabled && auth_hash_verify_parts(acc.hash, acc.salt, acc.iterations, password)) {
            result->role = acc.role;
            result->guest = false;
            std::snprintf(result->account, sizeof result->account, "%s", acc.name);
            std::snprintf(result->position, sizeof result->position, "%s", acc.position);
            return true;
        }
        ctl_log_event(
            CTL_WARN, CTL_CAT_SESSION, "account_auth_failed",
            {ctl_kv::str("account", acc.name), ctl_kv::str("reason", acc.enabled ? "password" : "disabled")});
        refuse(result, "account_auth_failed", "that account name and password do not match");
        return false;
    }
    // Sign-ins are checked on the verifier's thread while set_password may change the verifiers.
    control_credentials creds;
    // Working on a copy means the credentials lock is not held during the slow hashing, and the
    // copy is wiped when this function returns.
    control_credentials_copy(cp, &creds);
    if (!result->org) {
        const int role =
            cmd_role_resolve_auth(password, creds.password, creds.technician, creds.administrator);
        if (role >= 1 && role <= 3) {
            result->role = role;
            return true;
        }
    } else {
        if (!accounts_guest_lane(d)) {
            ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "accounts_required",
                          {ctl_kv::str("why", "guest_lane_closed")});
            refuse(result, "accounts_required",
                   "this station requires an account login; a walk-up cannot use this station");
            return false;
        }
        // With accounts in force only the station password is tried, and it gives operator as a
        // guest; the technician and administrator passwords are not consulted.
        if (creds.password[0] && auth_hash_verify(creds.password, password)) {
            result->role = ROLE_OPERATOR;
            result->guest = true;
            return true;
        }
    }
    refuse(result, "unauthorized", "invalid password");
    return false;
}
