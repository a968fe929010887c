// One piece of install work (checks and a file written) on a thread of its own, so that no frame
// waits for it: the download engine's threaded installs and the map packs installed from a file.
// Started and taken on the UI thread; the work runs on its thread and fills the job's outcome.
// The starter owns the job: freeing it joins the thread, so what the work reads must stay until
// then.
#pragma once

#include <cstddef>
#include <functional>

struct install_job;

// Starts work on a thread of its own; null with the reason in msg when none could be started.
install_job *install_job_start(std::function<bool(void *kept, char *msg, size_t msg_size)> work, char *msg,
                               size_t msg_size);
// Whether the work has ended (it is then ready to be taken).
bool install_job_done(const install_job *job);
// The ended work's outcome: its sentence and, in kept (kept_size bytes), what the work left.
bool install_job_outcome(const install_job *job, char *msg, size_t msg_size, void *kept, size_t kept_size);
// Joins the thread (waiting for the work when it still runs) and frees the job; null is ignored.
void install_job_free(install_job *job);
