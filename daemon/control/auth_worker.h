// The sign-in verifier: password checks of `auth` run here, on one worker thread of their own,
// so that a burst of sign-ins (right or wrong) never holds up the command thread. The command
// thread posts a job; the worker runs the control plane's handler on it (which answers the peer
// through the job's reply ticket) and then wipes and frees it. The control plane owns the
// worker, creates it with the control server and destroys it before the server.
#pragma once

#include <cstddef>
#include <string>

#include "daemon/control/udp_server.h"

struct auth_worker;

// One sign-in waiting for its check. The worker owns it once posted.
struct auth_job {
    reply_ticket ticket{};  // where and with which req_id the answer goes
    std::string client_name;
    std::string password;      // wiped before the job is freed
    int accounts_version = 0;  // read when the sign-in arrived
};

// Runs one job on the worker thread; the job is wiped and freed after it returns.
typedef void (*auth_job_fn)(void *user, auth_job *job);

// Starts the worker with room for `capacity` waiting jobs; null when it cannot start.
auth_worker *auth_worker_create(auth_job_fn fn, void *user, size_t capacity);
// Hands the job over; false (the job stays the caller's) when the queue is full or closing.
bool auth_worker_post(auth_worker *w, auth_job *job);
// Jobs posted and not yet taken up by the worker (the one in hand is not counted).
size_t auth_worker_pending(auth_worker *w);
// Wipes a job's password and frees it (null ignored).
void auth_job_free(auth_job *job);
// Stops the worker: the job in hand finishes, waiting ones are dropped unanswered (wiped).
void auth_worker_destroy(auth_worker *w);
