/*
 * Starts the daemon as a child process, waits for it to end and turns its wait status into an exit
 * status. A pipe tells a failed exec apart from a daemon that ran and failed. The child asks for
 * SIGTERM on its parent's death before it execs.
 */
#include "client/daemon_only.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_platform.h"

namespace {
constexpr int DAEMON_ARGS_MAX = 62;
}

int client_daemon_only(int argc, char **argv) {
    const std::string path = std::string(client_exe_dir()) + "/zevrad";
    std::vector<char *> args;
    args.push_back(const_cast<char *>(path.c_str()));
    // The path counts towards size, so at most 62 arguments follow it; later ones are not passed
    // on.
    for (int i = 2; i < argc && int(args.size()) <= DAEMON_ARGS_MAX; i++) args.push_back(argv[i]);
    args.push_back(nullptr);

    // The child reports a failed exec through a close-on-exec pipe: nothing arrives when it ran.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zevra-client --daemon-only: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "zevra-client --daemon-only: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return 1;
    }
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Catches a parent that died before prctl took effect, for which no signal would come.
        if (getppid() != parent) _exit(1);  // the client is already gone
        execv(path.c_str(), args.data());
        const int e = errno;
        (void)!write(fds[1], &e, sizeof e);
        _exit(127);
    }
    // The parent's write end must be closed, or the read below would never see end of file.
    close(fds[1]);
    int child_errno = 0;
    ssize_t n;
    do n = read(fds[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == ssize_t(sizeof child_errno)) {
        std::fprintf(stderr, "zevra-client --daemon-only: cannot start %s: %s\n", path.c_str(), std::strerror(child_errno));
        return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A daemon ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}
