// zevrad's entry: command line, data directory and database path, the one-daemon lock, the
// banner, the daemon record, the web bridge child, and an orderly shutdown.
#include "daemon/core/zevrad_main.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/core/cmdline.h"
#include "daemon/core/run_log.h"
#include "daemon/core/zevrad.h"
#include "daemon/core/zevrad_rig.h"
#include "daemon/control/verifiers.h"
#include "daemon/frames/callsign.h"
#include "common/feedback_sanitize.h"
#include "daemon/release/release_check.h"
#include "daemon/release/telemetry.h"

namespace {

// Written on the main thread, read by the stop handler (any thread or signal context).
std::atomic<zevrad_daemon *> g_daemon{nullptr};
std::atomic<int> g_stop_signal{0};
std::atomic<platform_child> g_ws_bridge_pid{0};
// Stop handlers running right now. A signal may be handled on any thread, so the main thread
// empties a slot, then waits for this to reach 0 before it frees the record or reaps the bridge
// (a handler that read the slot before it was emptied is still using what it read).
std::atomic<int> g_in_handler{0};
static_assert(std::atomic<zevrad_daemon *>::is_always_lock_free, "signal-safe slot");
static_assert(std::atomic<platform_child>::is_always_lock_free, "signal-safe slot");
static_assert(std::atomic<int>::is_always_lock_free, "signal-safe slot");

void signal_handler(int signo) {
    g_in_handler.fetch_add(1);
    g_stop_signal.store(signo == 0 ? -1 : signo);
    platform_child_stop(g_ws_bridge_pid.load());
    zevrad_daemon *d = g_daemon.load();
    if (d) zevrad_request_stop_async(d);
    g_in_handler.fetch_sub(1);
}

// Called after a slot was emptied: returns once no handler can still hold its old value.
void wait_for_stop_handlers() {
    while (g_in_handler.load() != 0) platform_sleep_us(1000);
}

// The program's folder: its path up to the last separator; empty when it has none.
std::string program_folder(const char *argv0) {
    char exe[4096];
    if (platform_exe_path(exe, sizeof exe, argv0) != 0) return "";
    std::string path = exe;
    size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? "" : path.substr(0, sep);
}

bool is_regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder part of path ("" for a bare file name, "/" for a file in the root).
std::string folder_of(const char *path) {
    const std::string p = path;
    const size_t sep = p.find_last_of('/');
    if (sep == std::string::npos) return "";
    return sep == 0 ? "/" : p.substr(0, sep);
}

// Says what is wrong and both ways to mend it: another data folder, or the database elsewhere.
void refuse_data_folder(const char *folder, int err) {
    fprintf(stderr,
            "zevrad: the data folder %s cannot be made or written: %s. Start zevrad with a folder you can "
            "write: ZEVRA_DATA_DIR=DIR for the data folder, or --db PATH for the station database.\n",
            folder, strerror(err));
}

// A setting stored in the station database, read before the daemon exists; false when there is
// none (or no database yet).
bool stored_setting(const char *db_path, const char *key, std::string *out) {
    bool found = false;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key=?;", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0)) {
            *out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            found = true;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

// The audio ring's stored length (seconds); 60 when none is stored.
int stored_audio_ring_seconds(const char *db_path) {
    std::string value;
    const int seconds =
        stored_setting(db_path, "telemetry.audio_ring_seconds", &value) ? atoi(value.c_str()) : 60;
    return seconds < 0 ? 0 : seconds > 180 ? 180 : seconds;
}

// Whether this start would sign clients in with the build's built-in password (the README prints
// it): given with --password, or none of the station's own stored and no other default set.
bool builtin_password_in_use(const zevrad_config &c) {
    const char *builtin = env_build_default_password();
    if (c.password_given && c.password[0]) return strcmp(c.password, builtin) == 0;
    std::string stored;
    if (!stored_setting(c.db_path, "password", &stored) || stored.empty())
        return strcmp(env_default_password(), builtin) == 0;
    const bool same =
        auth_hash_is_encoded(stored.c_str()) ? auth_hash_verify(stored.c_str(), builtin) : stored == builtin;
    std::fill(stored.begin(), stored.end(), '\0');
    return same;
}

// Feedback goes out with a problem report, which only release-channel builds send. The operator
// sees exactly the cleaned text and confirms it; it is queued once the daemon runs.
char g_feedback_text[FEEDBACK_MAX_OUT + 1];

int check_feedback(zevrad_cmdline &cl) {
    if (!zevra_build_is_release()) {
        fprintf(stderr,
                "zevrad: --feedback: this is a development build; it has no feedback channel. "
                "Nothing was sent.\n");
        return 2;
    }
    if (cl.config.telemetry == 0) {
        fprintf(stderr, "zevrad: --feedback cannot be used with --no-telemetry.\n");
        return 2;
    }
    std::string raw = cl.feedback;
    if (is_regular_file(cl.feedback)) {
        FILE *f = fopen(cl.feedback, "rb");
        if (!f) {
            fprintf(stderr, "zevrad: cannot read %s\n", cl.feedback);
            return 2;
        }
        raw.assign(FEEDBACK_MAX_IN + 1, '\0');
        raw.resize(fread(raw.data(), 1, raw.size(), f));
        fclose(f);
        if (raw.size() > FEEDBACK_MAX_IN) {
            fprintf(stderr, "zevrad: %s is longer than %u bytes; only the start is used\n", cl.feedback,
                    static_cast<unsigned>(FEEDBACK_MAX_IN));
            raw.resize(FEEDBACK_MAX_IN);
        }
    }
    feedback_sanitize_stats stats;
    const size_t n = feedback_sanitize(raw.data(), raw.size(), g_feedback_text, sizeof g_feedback_text, &stats);
    if (n == 0) {
        fprintf(stderr, "zevrad: there is no text to send.\n");
        return 2;
    }
    std::string shown = "| ";
    for (size_t i = 0; i < n; i++) {
        if (g_feedback_text[i] == '\n') shown += "\n| ";
        else if (g_feedback_text[i] == '\t') shown += "<TAB>";
        else shown += g_feedback_text[i];
    }
    const std::string rule(60, '-');
    fprintf(stderr, "\nThis is exactly what will be sent as feedback (%llu bytes):\n%s\n%s\n%s\n",
            static_cast<unsigned long long>(n), rule.c_str(), shown.c_str(), rule.c_str());
    char summary[401];
    feedback_sanitize_summary(&stats, summary, sizeof summary);
    if (summary[0]) fprintf(stderr, "Changed before showing it to you: %s.\n", summary);
    const int ring = stored_audio_ring_seconds(cl.config.db_path);
    fprintf(stderr,
            "It goes into a problem report with this station's usual telemetry snapshot, and is uploaded once the "
            "telemetry notice is accepted.\n");
    if (ring > 0)
        fprintf(stderr,
                "Recorded radio audio is attached to it: the last %d seconds of what this station heard and sent, "
                "plus any recording made earlier when an audio fault was detected. Audio is sent only with a report "
                "like this one.\n",
                ring);
    else
        fprintf(stderr, "No recorded radio audio is attached: the audio ring is off (audio ring seconds 0).\n");
    if (cl.yes) {
        fprintf(stderr, "(--yes given: sending without asking.)\n");
    } else if (!isatty(STDIN_FILENO)) {
        fprintf(stderr,
                "zevrad: not sending: nobody can confirm it here (standard input is not a terminal). Run it in a "
                "terminal, or add --yes to send exactly what is shown above.\n");
        return 2;
    } else {
        fprintf(stderr, "Type yes to send it, anything else to cancel: ");
        fflush(stderr);
        char line[32];
        if (!fgets(line, sizeof line, stdin)) {
            fprintf(stderr, "\nCanceled.\n");
            return 2;
        }
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r' ||
                           line[len - 1] == '\n'))
            line[--len] = '\0';
        if (strcmp(line, "yes") != 0) {
            fprintf(stderr, "Canceled; nothing sent.\n");
            return 2;
        }
    }
    cl.config.feedback_text = g_feedback_text;
    return 0;
}

// What the bridge came to: started, not started because its port is taken (with the port's
// errno), or not started for another reason.
struct bridge_outcome {
    platform_child child = 0;
    int port_errno = 0;
};

// Where the station's callsign or grid came from, for the banner.
const char *identity_source(bool given, bool unset) {
    if (given) return "given now, saved";
    return unset ? "none set: the station only listens" : "saved";
}

void print_banner(const zevrad_cmdline &cl, const std::string &web_folder, const bridge_outcome &bridge) {
    const zevrad_config &c = cl.config;
    zevrad_daemon *d = g_daemon.load();
    char log_path[600];
    log_run_file_path(log_path, sizeof log_path);
    printf("\n");
    printf("  #####  ######  #    #  #####     ##    #####\n");
    printf("     #   #       #    #  #    #   #  #   #    #\n");
    printf("    #    #####   #    #  #####   #    #  #    #\n");
    printf("   #     #        #  #   #   #   ######  #    #\n");
    printf("  #####  ######    ##    #    #  #    #  #####\n");
    printf("\n");
    // What the station runs on: the command line's values, else the saved ones.
    const char *callsign = zevrad_callsign(d), *grid = zevrad_grid(d);
    printf("  Callsign: %s (%s)\n", callsign,
           identity_source(c.callsign_given, callsign_is_placeholder(callsign)));
    printf("  Grid:     %s (%s)\n", grid,
           c.grid_given                  ? "given now, saved"
           : strcmp(grid, "AA00aa") == 0 ? "none set"
                                         : "saved");
    printf("  UDP port: %d\n", c.udp_port);
    printf("  DB:       %s\n", c.db_path);
    printf("  Log file: %s\n", log_path[0] ? log_path : "none");
    if (c.audio_enabled)
        printf("  Audio:    Enabled (--audio)\n");
    else if (c.audio_backend[0])
        printf("  Audio:    %s\n", c.audio_backend);
    else
        printf("  Audio:    auto (the saved backend; null until a sound device is chosen)\n");
    const env_settings &env = env_settings_get();
    if (!env.loopback_addr.empty())
        printf("  Fake-OTA: %s (node %llu)\n", env.loopback_addr.c_str(),
               (unsigned long long)env.loopback_node);
    if (cl.ws_port > 0 && !bridge.child) {
        if (bridge.port_errno)
            printf("  WS:       none: port %d %s (--ws N for another port, --ws 0 for no bridge)\n",
                   cl.ws_port, bridge.port_errno == EADDRINUSE ? "is already in use" : "cannot be opened");
        else
            printf("  WS:       none: zevrad-ws-bridge could not be started (see the log above)\n");
    } else if (cl.ws_port > 0) {
        if (web_folder.empty()) {
            printf(
                "  WS:       ws://127.0.0.1:%d (bridge; no web/ directory next to zevrad - web "
                "client not served)\n",
                cl.ws_port);
        } else if (cl.web_lan) {
            char host[256] = "";
            if (gethostname(host, sizeof host) != 0 || !host[0]) snprintf(host, sizeof host, "this-machine");
            host[sizeof host - 1] = '\0';
            printf("  Web:      http://%s.local:%d  <- operators browse here (whole network)\n", host,
                   cl.ws_port);
            printf("            (if .local doesn't resolve, use this machine's IP address)\n");
        } else {
            printf(
                "  Web:      http://127.0.0.1:%d  (this machine only; --web-lan serves your "
                "network)\n",
                cl.ws_port);
        }
    }
    telemetry_print_banner(zevrad_get_telemetry(g_daemon.load()), stdout);
    printf("\n  Press Ctrl+C to exit\n\n");
    fflush(stdout);
}

// 0 when a TCP listener could bind address:port now (as the bridge binds it, reusing a port
// left in TIME_WAIT); else the errno of the refusal.
int tcp_port_error(const char *address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;  // nothing learnt: the bridge says what it finds
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    const int err = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ? 0 : errno;
    close(fd);
    return err;
}

// Starts zevrad-ws-bridge: the one shipped beside zevrad wins over any on the search path. A port
// the bridge could not listen on is told here, with what to do, and no bridge is started.
bridge_outcome start_bridge(const zevrad_cmdline &cl, const std::string &exe_folder,
                            const std::string &web_folder) {
    std::string listen = std::to_string(cl.ws_port);
    std::string daemon_addr = "127.0.0.1:" + std::to_string(cl.config.udp_port);
    const char *bind = cl.web_lan ? "0.0.0.0" : "127.0.0.1";
    if (const int err = tcp_port_error(bind, cl.ws_port); err != 0) {
        log_write(LOG_WARN, LOG_CAT_GENERAL,
                  "The web bridge cannot listen on port %d (%s): browsers cannot reach this station. Start "
                  "zevrad with another port (--ws N), or --ws 0 for no bridge.",
                  cl.ws_port, err == EADDRINUSE ? "it is already in use" : strerror(err));
        return {.child = 0, .port_errno = err};
    }
    const char *argv[] = {"zevrad-ws-bridge", "--listen", listen.c_str(), "--daemon", daemon_addr.c_str(),
                          "--bind",           bind,       nullptr,        nullptr,    nullptr};
    if (!web_folder.empty()) {
        argv[7] = "--http-root";
        argv[8] = web_folder.c_str();
    }
    std::string beside = exe_folder.empty() ? "" : exe_folder + "/zevrad-ws-bridge";
    std::string tools = exe_folder.empty() ? "" : exe_folder + "/../tools/zevrad-ws-bridge";
    const char *candidates[] = {beside.c_str(), tools.c_str(), "zevrad-ws-bridge"};
    platform_child child = platform_child_spawn(candidates, 3, argv);
    if (!child) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "spawn_ws_bridge: could not start zevrad-ws-bridge: %s",
                  strerror(errno));
        return {};
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Spawned zevrad-ws-bridge (pid=%d) listening on ws://%s:%d%s",
              static_cast<int>(child), bind, cl.ws_port, web_folder.empty() ? "" : " (serving web client)");
    return {.child = child, .port_errno = 0};
}

void stop_bridge() {
    platform_child child = g_ws_bridge_pid.exchange(0);
    if (!child) return;
    wait_for_stop_handlers();  // none may signal the id once it is reaped and free for reuse
    platform_child_stop(child);
    platform_child_wait(child);
}

}  // namespace

int zevrad_main(int argc, char **argv) {
    // 1. Sockets layer and stop handler.
    platform_init();
    platform_ignore_sigpipe();
    platform_on_stop_request(signal_handler);

    // 2. Command line.
    zevrad_cmdline cl;
    int action = zevrad_cmdline_parse(argc, argv, &cl, stdout, stderr);
    if (action == ZEVRAD_CMDLINE_FETCH) return release_check_fetch_archive_cli(cl.fetch_release_archive);
    if (action != ZEVRAD_CMDLINE_RUN) return action;
    zevrad_config &config = cl.config;

    // 3. Web client folder.
    std::string exe_folder = program_folder(argc > 0 ? argv[0] : "");
    std::string web_folder = cl.web_root;
    if (web_folder.empty() && !exe_folder.empty() && is_regular_file(exe_folder + "/web/index.html"))
        web_folder = exe_folder + "/web";

    // 4. Station database path, in a folder made when missing; never the current directory
    // unless the operator named it.
    if (!config.db_path[0]) {
        char dir[300];
        if (platform_default_data_dir(dir, sizeof dir) != 0) {
            const int err = errno;
            if (dir[0])
                refuse_data_folder(dir, err);
            else if (err == ENAMETOOLONG)
                fprintf(stderr, "zevrad: the data directory path is too long (at most 259 characters).\n");
            else
                fprintf(stderr,
                        "zevrad: no data folder is known (neither ZEVRA_DATA_DIR nor HOME is set); "
                        "name one with ZEVRA_DATA_DIR or the database with --db PATH.\n");
            return 1;
        }
        std::string db = std::string(dir) + "/zevra.db";
        if (db.size() > 255) {
            fprintf(stderr, "zevrad: the data directory path is too long: %s\n", dir);
            return 1;
        }
        snprintf(config.db_path, sizeof config.db_path, "%s", db.c_str());
    } else if (std::string folder = folder_of(config.db_path); !folder.empty()) {
        if (int err = platform_make_data_folder(folder.c_str()); err != 0) {
            refuse_data_folder(folder.c_str(), err);
            return 1;
        }
    }

    // 4b. The control port or the web bridge open to the network only behind a password of the
    // station's own: anyone there could sign in with the built-in one and key the transmitter.
    const bool bridge_lan = cl.web_lan && cl.ws_port > 0;
    if ((config.control_lan || bridge_lan) && builtin_password_in_use(config)) {
        const char *flag = config.control_lan && bridge_lan ? "--control-lan and --web-lan"
                           : config.control_lan             ? "--control-lan"
                                                            : "--web-lan";
        fprintf(
            stderr,
            "zevrad: %s would let anyone on your network sign in with the built-in station password and key "
            "your transmitter. Set your own password first (the set_password command from a client on this "
            "machine, or one start with --password), then start zevrad with %s again. Nothing was started.\n",
            flag, flag);
        return 2;
    }

    // 5. Rig-file folders.
    zevrad_rig_folders(config.db_path, exe_folder.c_str());

    // 6. One daemon per station database.
    std::string lock_path = std::string(config.db_path) + ".lock";
    int lock = platform_lock_file(lock_path.c_str(), 2000);
    if (lock < 0) {
        fprintf(stderr,
                "zevrad: another zevrad is already running on this database:\n  %s\nStop it first, "
                "or start this one with its own database (--db PATH).\n",
                config.db_path);
        return 3;
    }
    if (lock > 0)
        fprintf(stderr, "zevrad: could not open the lock file %s; continuing without the one-daemon check\n",
                lock_path.c_str());

    // 7. The build's notice: a release build's at every start, a development build's note on a terminal.
    if (zevra_build_is_release())
        fputs(prerelease_notice_text(), stderr);
    else if (isatty(STDERR_FILENO))
        fprintf(stderr, "%s\n", prerelease_dev_note_text());

    // 8. Feedback is refused before anything is created.
    if (cl.feedback) {
        int rc = check_feedback(cl);
        if (rc != 0) return rc;
    }

    // 9. The daemon record.
    zevrad_daemon *daemon = zevrad_create(&config);
    if (!daemon) {
        fprintf(stderr, "Failed to create daemon\n");
        run_log_note_stop("start_failed", "create", 0);
        log_run_file_close();
        return 1;
    }
    g_daemon.store(daemon);
    if (g_stop_signal.load() != 0) zevrad_request_stop_async(daemon);  // asked before it existed

    // 10-12. The parts' threads, then the web bridge, then the banner, which so tells what really
    // runs: a start that fails prints none, and ends with the sentence that says what to do.
    const bool started = zevrad_start(daemon);
    bridge_outcome bridge;
    if (started) {
        if (cl.ws_port > 0) {
            bridge = start_bridge(cl, exe_folder, web_folder);
            g_ws_bridge_pid.store(bridge.child);
            if (g_stop_signal.load() != 0) platform_child_stop(g_ws_bridge_pid.load());
        }
        print_banner(cl, web_folder, bridge);
        zevrad_run(daemon);
    }

    // 13. Shutdown.
    std::string failed = zevrad_stop_reason(daemon);
    const std::string failure = zevrad_start_failure(daemon);
    int64_t start = zevrad_start_time_ms(daemon);
    int64_t now = platform_wall_ms();
    uint64_t uptime_s = (start > 0 && start < now) ? static_cast<uint64_t>((now - start) / 1000) : 0;
    run_log_note_stop(run_log_stop_reason(g_stop_signal.load(), failed.c_str()), failed.c_str(), uptime_s);
    stop_bridge();
    g_daemon.store(nullptr);
    wait_for_stop_handlers();
    zevrad_destroy(daemon);
    log_run_file_close();
    if (failed.empty()) {
        printf("Daemon stopped.\n");
        fflush(stdout);
        return 0;
    }
    // A start that failed is not a clean run; its sentence comes last, where the operator looks.
    fflush(stdout);
    if (!failure.empty())
        fprintf(stderr, "zevrad: %c%s\n",
                static_cast<char>(std::tolower(static_cast<unsigned char>(failure[0]))), failure.c_str() + 1);
    else
        fprintf(stderr, "zevrad: the station could not start its %s; the lines above say why.\n",
                failed.c_str());
    return 1;
}
