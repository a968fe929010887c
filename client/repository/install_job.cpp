// One piece of install work on a thread of its own.
#include "client/repository/install_job.h"

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "common/text.h"

// Runs one callable on a new thread and hands back its result: the thread writes ok, msg and kept,
// then sets done, while the starter polls done, copies the outcome and frees the job, which joins.
struct install_job {
    std::thread thread;
    std::atomic<bool> done{false};
    bool ok = false;
    char msg[300] = {};
    alignas(std::max_align_t) unsigned char kept[128] = {};
};

install_job *install_job_start(std::function<bool(void *kept, char *msg, size_t msg_size)> work, char *msg,
                               size_t msg_size) {
    install_job *j = new (std::nothrow) install_job;
    if (!j) return text_copy(msg, msg_size, "out of memory"), nullptr;
    try {
        // The lambda holds its own copy of work but uses j directly, so j must outlive the thread.
        j->thread = std::thread([j, work] {
            j->ok = work(j->kept, j->msg, sizeof j->msg);
            // Set last, so whoever sees done also sees finished results.
            j->done.store(true);
        });
    } catch (...) {
        delete j;
        return text_copy(msg, msg_size, "no thread could be started for the install"), nullptr;
    }
    return j;
}

bool install_job_done(const install_job *job) { return job && job->done.load(); }

bool install_job_outcome(const install_job *job, char *msg, size_t msg_size, void *kept, size_t kept_size) {
    if (!job) return false;
    text_copy(msg, msg_size, job->msg);
    // At most 128 bytes are copied; a kept_size of 200 leaves the last 72 untouched.
    if (kept) std::memcpy(kept, job->kept, kept_size < sizeof job->kept ? kept_size : sizeof job->kept);
    return job->ok;
}

void install_job_free(install_job *job) {
    if (!job) return;
    if (job->thread.joinable()) job->thread.join();
    delete job;
}
