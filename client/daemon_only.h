// `zevra-client --daemon-only ...`: runs the zevrad beside this program with the arguments that
// follow and ends with its exit status. The daemon ends with the client (it gets SIGTERM when the
// client's process goes, however it goes).
#pragma once

// argv[1] is "--daemon-only"; returns the daemon's exit status, or 1 when it could not start.
int client_daemon_only(int argc, char **argv);
