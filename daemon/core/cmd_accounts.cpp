/*
 * Checks and applies the administrator's changes to operator accounts and guest access. A handler
 * refuses bad input with an error code, makes its change through the account functions and then
 * builds the answer, so the posture it reports already reflects the change. Set and delete share
 * one rule: the last enabled administrator can't be taken away. A new password is turned into
 * salt, hash and iteration count before the account is stored. The table at the end binds the
 * handlers to command names for the registry.
 */
#include "daemon/core/cmd_accounts.h"

#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/verifiers.h"

namespace {

// Both limits count bytes, as std::string::size() does, without the closing NUL: a position of 16
// two-byte UTF-8 letters is 32 bytes and is refused.
constexpr size_t POSITION_MAX = 31;
constexpr size_t PASSWORD_MAX = 63;

// Overwrites a password held in a string before it is dropped.
struct Wiped {
    // A plain memset of memory about to be freed may be optimised away, hence the mbedtls call.
    // The destructor also covers the early returns of a handler.
    std::string s;
    ~Wiped() { mbedtls_platform_zeroize(s.data(), s.size()); }
};

void error(zevrad_daemon *d, arena *a, const char *code, const char *message) {
    command_send_error_code(d, a, code, message);
}

// The name folded to lower case; false when it is not a valid account name.
bool normalize_name(const std::string &raw, char name[25]) {
    return account_name_normalize(raw.c_str(), name, 25);
}

// Salt and key for a new password; false when they could not be made.
bool set_password(operator_account *acc, const std::string &password) {
    // Local buffers keep acc unchanged when hashing fails. Salt, hash and iterations must change
    // together, since a hash can be checked only with the values it was made with.
    char salt[sizeof acc->salt], hash[sizeof acc->hash];
    int iterations = 0;
    if (!auth_hash_make_parts(password.c_str(), salt, sizeof salt, hash, sizeof hash, &iterations))
        return false;
    std::memcpy(acc->salt, salt, sizeof salt);
    std::memcpy(acc->hash, hash, sizeof hash);
    acc->iterations = iterations;
    mbedtls_platform_zeroize(salt, sizeof salt);
    mbedtls_platform_zeroize(hash, sizeof hash);
    return true;
}

// The array frees itself on each return path. Only the entries that account_list reports as filled
// may be read.
std::unique_ptr<operator_account[]> account_buffer() {
    return std::unique_ptr<operator_account[]>(new operator_account[ACCOUNTS_MAX]);
}

// A string parameter's text; false when it was not sent as a string.
bool string_arg(const command_request *req, const char *name, std::string *out) {
    // On false *out keeps its value. An empty string counts as sent, so callers test for that
    // themselves.
    const std::string *s = command_arg_string(req, name);
    if (s) *out = *s;
    return s != nullptr;
}

// Creates or updates one account: the stored record is copied, the sent fields are laid over the
// copy, the administrator guards judge the result, and only then is it hashed, size-checked and
// stored.
void cmd_account_set(zevrad_daemon *d, const command_request *req, arena *a) {
    std::string raw;
    if (!string_arg(req, "name", &raw) || raw.empty()) {
        error(d, a, "bad_request", "account_set: missing 'name'");
        return;
    }
    char name[25];
    if (!normalize_name(raw, name)) {
        error(d, a, "bad_account_name",
              "An account name is 1 to 24 characters: a-z, 0-9, underscore or hyphen.");
        return;
    }
    Wiped password;
    std::string role_text, position;
    // An empty password or role counts as not sent, so the stored one stays. An empty position is
    // taken as sent, which is how a position is cleared.
    const bool has_password = string_arg(req, "password", &password.s) && !password.s.empty();
    const bool has_role = string_arg(req, "role", &role_text) && !role_text.empty();
    const bool has_position = string_arg(req, "position", &position);
    const bool has_enabled = command_arg_find(req, "enabled") != nullptr;
    const bool enabled = command_arg_bool(req, "enabled", true);

    // old stays as loaded so that the last-administrator guard can compare before and after; acc
    // takes the changes, and fields that were not sent keep their stored value.
    operator_account old{};
    const bool exists = account_load(d, name, &old);
    operator_account acc = old;
    if (!exists) {
        // A new account starts from an empty record and is enabled unless the request says
        // otherwise further down.
        acc = operator_account{};
        std::memcpy(acc.name, name, sizeof acc.name);
        acc.enabled = true;
        if (!has_password) {
            error(d, a, "password_required", "A new account needs a password.");
            return;
        }
        if (!has_role) {
            error(d, a, "role_required",
                  "A new account needs a role: operator, technician or administrator.");
            return;
        }
    }
    if (has_role) {
        const int role = cmd_role_from_name(role_text.c_str());
        if (role < 0) {
            error(d, a, "bad_role", "The role must be operator, technician or administrator.");
            return;
        }
        acc.role = role;
    }
    // The accounts are read only for a new account that is not an administrator. Exactly 0 means
    // there are none yet; a negative result means too many to list, so this is not the first.
    if (!exists && acc.role != ROLE_ADMINISTRATOR &&
        account_list(d, account_buffer().get(), ACCOUNTS_MAX) == 0) {
        error(d, a, "first_account_must_be_admin",
              "The first account must be an administrator. Once any account exists, the station passwords no "
              "longer give "
              "administrator rights.");
        return;
    }
    // command_arg_bool gives true for a missing argument, so has_enabled decides: without it,
    // sending just a new position for a suspended account would enable it again.
    if (has_enabled) acc.enabled = enabled;
    if (has_position) {
        if (position.size() > POSITION_MAX) {
            error(d, a, "position_too_long", "The position text is too long (31 characters at most).");
            return;
        }
        std::snprintf(acc.position, sizeof acc.position, "%s", position.c_str());
    }
    if (has_password && password.s.size() > PASSWORD_MAX) {
        error(d, a, "password_too_long", "The password is too long (63 characters at most).");
        return;
    }
    // Last-administrator guard: only an existing enabled administrator can stop being one.
    if (exists && !(acc.enabled && acc.role == ROLE_ADMINISTRATOR) && old.enabled &&
        old.role == ROLE_ADMINISTRATOR && accounts_enabled_admins_except(d, name) <= 0) {
        // With one enabled administrator, sending role=operator or enabled=false for it finds 0
        // others and is refused, while a new password leaves acc an enabled administrator and
        // passes.
        error(d, a, "last_administrator",
              "This is the last administrator account. Demoting or disabling it would leave the station with "
              "no "
              "administrator. Make another account an administrator first.");
        return;
    }
    // An enabled account puts the station in org posture, where only an enabled administrator account can
    // manage accounts: refuse a change that would leave enabled accounts without one (for instance an
    // enabled operator next to a first administrator that was created suspended).
    if (acc.enabled && acc.role != ROLE_ADMINISTRATOR && accounts_enabled_admins_except(d, name) == 0) {
        // The first-account check can't catch this: with one suspended administrator stored,
        // account_list gives 1, not 0. The guard above looks only at accounts that were enabled
        // administrators before.
        error(d, a, "first_account_must_be_admin",
              "The first account must be an administrator. Once any account exists, the station passwords no "
              "longer give "
              "administrator rights.");
        return;
    }
    // Comes after the refusals above, so no key is derived for a request that fails them. Without
    // a password the loaded salt, hash and iterations stay as they are.
    if (has_password && !set_password(&acc, password.s)) {
        error(d, a, "internal_error", "The station could not store the password.");
        return;
    }
    // A trial encoding: only whether it fits matters. It must follow set_password, to measure the
    // account with its new salt and hash, and precede account_store, so that an account too long
    // to share is not stored.
    char encoded[256];
    const bool fits = account_encode(&acc, encoded, sizeof encoded);
    mbedtls_platform_zeroize(encoded, sizeof encoded);
    if (!fits) {
        error(d, a, "account_too_large",
              "This account's details are too long to share with the other stations (255 bytes at most). "
              "Shorten the "
              "position.");
        return;
    }
    // The result is tested only after the wipe, so that acc's salt and hash are cleared on success
    // and on failure alike.
    const bool stored = account_store(d, &acc);
    mbedtls_platform_zeroize(acc.hash, sizeof acc.hash);
    mbedtls_platform_zeroize(acc.salt, sizeof acc.salt);
    if (!stored) {
        error(d, a, "internal_error", "The station could not store the account.");
        return;
    }
    ReplyObject r;
    r.str("type", "account_updated").str("name", acc.name).str("role", cmd_role_name(acc.role));
    r.flag("enabled", acc.enabled).str("position", acc.position).flag("created", !exists);
    r.str("posture", accounts_posture_name(d));
    command_send_response(d, r.text());
}

void cmd_account_delete(zevrad_daemon *d, const command_request *req, arena *a) {
    std::string raw;
    char name[25];
    if (!string_arg(req, "name", &raw) || !normalize_name(raw, name)) {
        error(d, a, "bad_account_name", "account_delete: missing or malformed 'name'");
        return;
    }
    operator_account acc;
    if (!account_load(d, name, &acc)) {
        error(d, a, "no_such_account", "There is no such account.");
        return;
    }
    // The count leaves out the account to be deleted. With two enabled administrators the first
    // delete counts 1 and passes, the second counts 0 and is refused. Suspended accounts and lower
    // roles skip the count.
    if (acc.enabled && acc.role == ROLE_ADMINISTRATOR && accounts_enabled_admins_except(d, name) <= 0) {
        error(d, a, "last_administrator",
              "This is the last administrator account. Deleting it would leave the station with no "
              "administrator. Make "
              "another account an administrator first.");
        return;
    }
    if (!account_delete(d, name)) {
        error(d, a, "internal_error", "The station could not delete the account.");
        return;
    }
    ReplyObject r;
    r.str("type", "account_deleted").str("name", name).str("posture", accounts_posture_name(d));
    command_send_response(d, r.text());
}

void cmd_account_list(zevrad_daemon *d, const command_request *, arena *a) {
    auto accs = account_buffer();
    const int n = account_list(d, accs.get(), ACCOUNTS_MAX);
    // Zero gives an empty list; a negative result is refused, since a cut list would look
    // complete.
    if (n < 0) {
        error(d, a, "accounts_enumeration_saturated",
              "This station has more accounts than it can list, so the list would be incomplete. Delete "
              "unused accounts "
              "from a station that sees them all.");
        return;
    }
    bool org = false;
    ReplyArray list;
    for (int i = 0; i < n; i++) {
        // Just name, role, enabled and position are copied out; the record also holds salt and
        // hash, which must stay out of the answer.
        const operator_account &acc = accs[i];
        // One enabled account is enough for org; suspended ones do not count. Taking it from these
        // rows keeps the posture in step with the list sent beside it.
        org = org || acc.enabled;
        ReplyObject o;
        o.str("name", acc.name).str("role", cmd_role_name(acc.role)).flag("enabled", acc.enabled);
        o.str("position", acc.position);
        list.element(o.text());
    }
    ReplyObject r;
    r.str("type", "accounts").num("count", n).str("posture", accounts_posture_name_for(d, org));
    r.flag("guest_access", accounts_guest_lane(d)).raw("accounts", list.text());
    command_send_response(d, r.text());
}

void cmd_set_guest_access(zevrad_daemon *d, const command_request *req, arena *a) {
    const bool on = command_arg_bool(req, "enabled", true);
    // Saved before the answer is built, so the client is not told of a setting that was not
    // stored.
    if (!accounts_set_guest_lane(d, on)) {
        error(d, a, "internal_error", "The station could not save that setting.");
        return;
    }
    ReplyObject r;
    r.str("type", "guest_access_updated").flag("guest_access", on).str("posture", accounts_posture_name(d));
    r.str("message",
          on ? "Guest access ON: someone with the station password can log in as an operator without an "
               "account."
             : "Guest access OFF: only operator accounts can log in to this station.");
    command_send_response(d, r.text());
}

// Only name is marked required: password and role are needed just for a new account, which the
// handler can tell only after loading.
const command_param kSetParams[] = {
    {.name = "name",
     .type = "string",
     .description = "Account name: 1-24 characters of a-z, 0-9, underscore or hyphen (uppercase is folded "
                    "down). This is the name the operator types at login and the label their session carries",
     .required = true},
    {.name = "password",
     .type = "string",
     .description = "Set/replace this account's password (required when CREATING). Stored as a PBKDF2 "
                    "verifier — never in the clear, on this daemon or on any cluster member"},
    {.name = "role",
     .type = "string",
     .description = "operator, technician, or administrator (required when CREATING). The FIRST account on a "
                    "station must be administrator"},
    {.name = "position",
     .type = "string",
     .description = "Tactical position for this operator, up to 31 characters (e.g. 'OPS CHIEF'); optional"},
    {.name = "enabled",
     .type = "bool",
     .description = "false suspends the account: its live sessions are torn down on their next command and "
                    "it can no longer log in. The name stays RESERVED while suspended"},
};

const command_param kDeleteParams[] = {
    {.name = "name", .type = "string", .description = "Account name to remove", .required = true},
};

const command_param kGuestParams[] = {
    {.name = "enabled",
     .type = "bool",
     .description = "true = anyone with the station password may log in as an operator without an account; "
                    "false = accounts only",
     .required = true},
};

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// The handlers don't check the caller's role themselves; each row states the required role, so a
// new row needs it too.
const command_descriptor kAccountCommands[] = {
    {.name = "account_set",
     .help = "Create or update an operator account. A station with at least one enabled account is in ORG "
             "posture: the technician and administrator tier passwords stop granting anything and accounts "
             "become the only path above operator. STATION-WIDE — the account replicates (sealed) to every "
             "cluster member. Administrator only",
     .category = "session",
     .handler = cmd_account_set,
     .params = kSetParams,
     .param_count = COUNT(kSetParams),
     .role = ROLE_ADMINISTRATOR},
    {.name = "account_delete",
     .help = "Remove an operator account station-wide. Refuses to delete the last enabled administrator. "
             "Deleting the last account returns the station to SOLO posture (tier passwords apply again). "
             "Administrator only",
     .category = "session",
     .handler = cmd_account_delete,
     .params = kDeleteParams,
     .param_count = COUNT(kDeleteParams),
     .role = ROLE_ADMINISTRATOR},
    {.name = "account_list",
     .help = "List this station's operator accounts (name, role, enabled, position) plus the derived posture "
             "and the guest-access state. Never returns credentials. Administrator only",
     .category = "session",
     .handler = cmd_account_list,
     .role = ROLE_ADMINISTRATOR},
    {.name = "set_guest_access",
     .help = "Turn the guest lane on or off (default ON). Only meaningful in ORG posture: with it off, a "
             "walk-up who knows the station password is refused with 'accounts_required'. STATION-WIDE "
             "(replicates to every cluster member). Administrator only",
     .category = "session",
     .handler = cmd_set_guest_access,
     .params = kGuestParams,
     .param_count = COUNT(kGuestParams),
     .role = ROLE_ADMINISTRATOR},
};

}  // namespace

int cmd_accounts_register(command_registry *r) {
    // The registry is given the address of each row, which stays valid because the table is
    // static.
    int rc = -1;
    for (const auto &desc : kAccountCommands) rc = command_registry_add(r, &desc);
    return rc;
}
