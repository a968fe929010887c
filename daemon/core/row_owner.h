// Whose an outbox row is, as the commands that list and change rows ask it: a row belongs to the
// operator account that made it; a row made without an account is the station's and anyone's.
// Another operator's row is listed without its body, and changing it is refused, except for an
// administrator. Control server thread.
#pragma once

#include <cstdint>
#include <string>

struct command_request;
struct zevrad_daemon;

// How the asking session stands to a row.
enum row_view {
    ROW_OWN,              // made by its account, or without an account
    ROW_OTHERS_READABLE,  // another operator's, asked by an administrator
    ROW_OTHERS,           // another operator's: no body, no changes
};

// The view of a row made by author (null or empty: without an account) for this caller.
row_view row_owner_view(const command_request *req, const std::string &caller, const char *author);
// True when the caller may change the row; otherwise answers "<command>: that message belongs to
// another operator." (logged within the refusal budget) and returns false.
bool row_owner_may_change(zevrad_daemon *d, const command_request *req, const char *command, int64_t id,
                          const char *author);
// The author of the outbox row with this id ("" when it names none, or there is no such row).
std::string row_owner_author(zevrad_daemon *d, int64_t id);
