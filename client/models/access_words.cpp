/*
 * Turns posture and role numbers into a gate decision and into the sentences a person reads about
 * access. Station words become numbers through rv_posture and rv_role, and the other functions
 * branch on those numbers. The functions that take a buffer empty it first and then print at most
 * one sentence, so an early return leaves an empty string, not old text. The rest return string
 * literals that the caller must not free. Nothing is kept between calls.
 */
#include "client/models/access_words.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Refuses a null or zero-sized buffer before touching it, and otherwise writes the terminator at
// once. Callers rely on that: each path that prints nothing still leaves a valid empty string.
bool usable(char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    return true;
}

// Never null, so the result can go straight to a %s. A number outside 1 to 3 gives an empty
// string, and the sentence around it simply ends early.
const char *role_sentence(int role) {
    switch (role) {
    case 1:
        return "You can send and receive; changing the radio or the station's settings needs a technician, and "
               "managing people needs an administrator.";
    case 2:
        return "You can send and receive and change the radio and the station's settings; managing people and the "
               "cluster needs an administrator.";
    case 3:
        return "You can do everything on this station, including managing its people.";
    default:
        return "";
    }
}

// The match is exact, including letter case. A true result also proves the word is not null, which
// lets callers print it or compare it again without a check.
bool is_tech_or_admin(const char *w) { return w && (!std::strcmp(w, "technician") || !std::strcmp(w, "administrator")); }

}  // namespace

int rv_posture(const char *word) {
    if (!word) return 0;
    if (!std::strcmp(word, "solo")) return 1;
    if (!std::strcmp(word, "solo_split")) return 2;
    if (!std::strcmp(word, "org")) return 3;
    return 0;
}

// The numbers rise with what a role may do, and rv_gate depends on that order when it compares
// with >=. A new role has to be numbered to fit in the order.
int rv_role(const char *word) {
    if (!word) return 0;
    if (!std::strcmp(word, "operator")) return 1;
    if (!std::strcmp(word, "technician")) return 2;
    if (!std::strcmp(word, "administrator")) return 3;
    return 0;
}

int rv_gate(int posture, int role, int need) {
    // Raising role to at least 1 makes an unknown role an operator: role 0 with need 1 is open,
    // while role 0 with need 2 goes on to the posture test.
    if (std::max(role, 1) >= need) return 0;
    // Only postures 2 and 3 can close a gate. For role 1 and need 3, posture 2 gives 1, posture 3
    // gives 2, and postures 0 and 1 give 0.
    return posture == 2 ? 1 : posture == 3 ? 2 : 0;
}

bool rv_shows_role_badge(int posture) { return posture == 3; }

void rv_gate_text(int posture, int need, char *buf, size_t size) {
    // A need of 1 or less leaves the text empty, as does a posture other than 2 or 3 further down,
    // matching the cases where rv_gate reports open.
    if (!usable(buf, size) || need <= 1) return;
    const char *word = need == 2 ? "technician" : "administrator";
    if (posture == 2) std::snprintf(buf, size, "Needs the %s password: enter it", word);
    else if (posture == 3)
        std::snprintf(buf, size, "Changing this needs %s %s's sign-in. Ask the person who runs this station.",
                      need == 2 ? "a" : "an", word);
}

void rv_access_text(int posture, int role, const char *account, bool is_guest, const char *guest_name, char *buf,
                    size_t size) {
    // An unknown role leaves the text empty in every posture, even on a one-person station, so
    // nothing is claimed before the role is known.
    if (!usable(buf, size) || role == 0) return;
    // With separate passwords only role 3 matters; the account and guest arguments are not looked
    // at.
    if (posture == 2) {
        std::snprintf(buf, size, "%s",
                      role == 3 ? "You have every control."
                                : "You can send and receive. Some controls on this station ask for another password "
                                  "first; they say so where they are.");
    } else if (posture == 3) {
        // The order decides: a named account wins even if is_guest is set, then the guest, and the
        // last sentence is for a seat that is neither. An empty or null guest name prints as "no
        // name".
        if (account && account[0])
            std::snprintf(buf, size, "Signed in as %s. %s", account, role_sentence(role));
        else if (is_guest)
            std::snprintf(buf, size,
                          "Signed in as a walk-up guest (%s). You can send and receive; anything more needs a "
                          "person's own account.",
                          guest_name && guest_name[0] ? guest_name : "no name");
        else
            std::snprintf(buf, size, "Signed in on the station password from before this station had accounts. %s",
                          role_sentence(role));
    } else {
        // Reached by posture 1 and also by any unrecognised posture, as long as the role is known.
        std::snprintf(buf, size, "One-person station: you have every control.");
    }
}

void rv_refusal_text(int posture, const char *required_role, const char *reason, char *buf, size_t size) {
    if (!usable(buf, size)) return;
    // The reason is shown only where no better advice exists. Posture 2 never prints it, and
    // posture 3 prints it only when the required role is not one of the two known words.
    const char *why = reason && reason[0] ? reason : "(no reason given)";
    if (posture == 2) {
        // The word is printed as the station sent it, but only after it matched one of the two
        // known words, so no other text can appear in the sentence.
        if (is_tech_or_admin(required_role))
            std::snprintf(buf, size, "Needs the %s password: enter it in Organization > People.", required_role);
        else
            std::snprintf(buf, size, "Needs another password for this station: enter it in Organization > People.");
    } else if (posture == 3) {
        // A required role of "operator", an unknown one or null takes the second branch, since
        // there is no higher role to name.
        if (is_tech_or_admin(required_role))
            std::snprintf(buf, size, "Only %s can do that. Ask the person who runs this station.",
                          !std::strcmp(required_role, "technician") ? "a technician" : "an administrator");
        else
            std::snprintf(buf, size, "The station refused this: %s", why);
    } else if (posture == 1) {
        std::snprintf(buf, size,
                      "The station refused this, which should not happen on a one-person station. It said: %s", why);
    } else {
        std::snprintf(buf, size, "The station refused this: %s", why);
    }
}

void rv_signin_status_text(const char *code, bool signed_out_by_station, char *buf, size_t size) {
    if (!usable(buf, size)) return;
    // This code gets a sentence of its own and is tested first, so it wins even when
    // signed_out_by_station is true.
    if (code && !std::strcmp(code, "session_table_full")) {
        std::snprintf(buf, size, "Status: sign-in refused: the station has as many clients signed in as it allows");
        return;
    }
    const char *words = signed_out_by_station ? "signed out by the station" : "sign-in refused";
    // The code follows in brackets when there is one: signed out with code "x" reads "Status:
    // signed out by the station (x)", and without a code the brackets are left out.
    if (code && code[0]) std::snprintf(buf, size, "Status: %s (%s)", words, code);
    else std::snprintf(buf, size, "Status: %s", words);
}

const char *rv_first_account_explainer() {
    return "Adding the first person changes how this station signs people in.\n\n"
           "Each person gets their own name and password, and you choose what each one may do: send and receive "
           "only; also change the radio and the station's settings; or everything, including managing people.\n\n"
           "The first person must be able to do everything, so that somebody can always manage the station. Make it "
           "yourself.\n\n"
           "The station password stops giving full control. From then on it lets a walk-up send and receive only "
           "(you can turn walk-ups off), and anything more needs a person's own sign-in. Seats already signed in "
           "keep what they have until they sign out.\n\n"
           "Every signed-in person can always send an emergency. Removing the last person makes this a one-person "
           "station again.";
}

// Only posture 3 gets the accounts text; every other number, including 0 and 1, gets the one about
// separate passwords.
const char *rv_split_on_explainer(int posture) {
    if (posture == 3)
        return "This station now has people with their own accounts.\n\n"
               "Each person signs in with their own name and password, and each one may do only what they were "
               "given. The station password no longer gives full control: it lets a walk-up send and receive, if "
               "walk-ups are allowed. Seats already signed in keep what they have until they sign out.\n\n"
               "Every signed-in person can always send an emergency.";
    return "This station now asks for separate passwords for some controls.\n\n"
           "Someone set a technician or administrator password for it. Once an administrator password is set, the "
           "station password no longer gives full control: it lets you send and receive, and a control that needs "
           "more says so where it is, with a place to type the password. Seats already signed in keep what they "
           "have until they sign out.\n\n"
           "Sending an emergency never needs a password beyond the one you signed in with.";
}

// Posture 3 returns an empty string rather than null, so a caller can measure or draw it without a
// check.
const char *rv_people_intro(int posture) {
    if (posture == 2)
        return "No one on this station has their own account; it uses separate station passwords instead. Add a "
               "person when each operator should sign in with their own name.";
    if (posture == 3) return "";
    return "One person runs this station. Add a person when more than one person will use it, so that each signs "
           "in with their own name.";
}

const char *rv_station_password_note(int posture) {
    if (posture == 2)
        return "The password most seats sign in with. Once an administrator password is set it lets a seat send and "
               "receive, and a control that needs more asks for its own password.";
    if (posture == 3)
        return "Used by the walk-up guest lane (when open). It grants OPERATOR only: with accounts on the station, "
               "the technician and administrator station passwords grant nothing.";
    return "One password, full control on every member of this station.";
}

const char *rv_add_person_tip() {
    return "Give each operator their own sign-in. Shows what changes before anything does";
}

// Tries each word at each position and accepts a match only when no letter touches it on either
// side. Digits and underscores count as borders, so "admin_2" matches, while "technical" does not,
// because "tech" is followed by "n". That rule is also why the plurals need entries of their own.
bool rv_text_has_role_word(const char *text) {
    static const char *const words[] = {"technician", "technicians", "administrator", "administrators",
                                        "admin",      "tech",        "role",          "roles"};
    if (!text) return false;
    const size_t n = std::strlen(text);
    for (const char *w : words) {
        const size_t m = std::strlen(w);
        // Written as i + m <= n because n - m would wrap around for a text shorter than the word.
        // The bound also keeps text[i + m] readable: at the end of the text it is the terminator,
        // which is not a letter.
        for (size_t i = 0; i + m <= n; i++) {
            if (strncasecmp(text + i, w, m) != 0) continue;
            // The cast is needed because isalpha is undefined for negative values, which bytes of
            // UTF-8 text can be where char is signed.
            if (i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1]))) continue;
            if (std::isalpha(static_cast<unsigned char>(text[i + m]))) continue;
            return true;
        }
    }
    return false;
}
