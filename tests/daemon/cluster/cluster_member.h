// One real zevrad as a cluster member for tests: its own data folder, database, control port and
// key folder (XDG_CONFIG_HOME), short ping and join periods, the callsign given, and a signed-in
// administrator session (the station password on a solo station). Can be stopped and started
// again on the same folder and port. Single-threaded; the test owns it.
#pragma once


#include <arpa/inet.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/cluster_oracle.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

struct ClusterMember {
    TestTempDir tmp{"zevra-cluster"};
    ZevradChild z;
    StationOperator op;
    uint16_t port = 0;
    std::string callsign = "N0AAA";
    std::vector<std::string> env = {"ZEVRA_CLUSTER_PING_MS=1500", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};

    std::string db() const { return tmp.path + "/zevra.db"; }

    bool start() {
        if (!port) port = test_free_udp_port();
        TestChildOptions o;
        o.env = env;
        o.env.push_back("XDG_CONFIG_HOME=" + tmp.path + "/config");
        const std::vector<std::string> args = {"--port", std::to_string(port), "--local-only", "--ws", "0",
                                               "--no-log-file", "--db", db(), "--password", STATION_PAIR_PASSWORD,
                                               "--audio", "null", "--callsign", callsign};
        if (!z.start_with(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, args, o)) return false;
        return op.sign_in(port);
    }
    void stop() { z.stop(); }

    std::string cmd(const std::string &body) { return op.cmd(body); }
    std::string status() { return cmd("\"command\":\"cluster_status\""); }
    std::string join(uint16_t target, const std::string &label = "") {
        return cmd("\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(target) +
                   (label.empty() ? "" : ",\"label\":\"" + label + "\""));
    }
    // Polls cluster_status until it holds every part (the cluster stream is not needed for this).
    bool wait_status(const std::vector<std::string> &parts, int timeout_ms, std::string *last = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string s;
        for (;;) {
            s = status();
            if (StationOperator::holds(s, parts)) break;
            if (std::chrono::steady_clock::now() >= end) {
                if (last) *last = s;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (last) *last = s;
        return true;
    }
    std::string member_id() { return station_json_text(status(), "member_id"); }
    // How many log lines of the daemon's output hold every part.
    size_t log_count(const std::vector<std::string> &parts) const { return station_log_count(z.output(), parts); }
    bool wait_log(const std::vector<std::string> &parts, int timeout_ms, size_t n = 1) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (log_count(parts) < n) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    static size_t station_log_count(const std::string &out, const std::vector<std::string> &parts) {
        size_t n = 0, at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            n += StationOperator::holds(line, parts) ? 1 : 0;
            at = end + 1;
        }
        return n;
    }
    // Where the first line holding text lies in the output (npos when none).
    size_t log_at(const std::string &text) const { return z.output().find(text); }
};

// The pending request's id on the approver's status (0 when none).
inline int64_t cluster_pending_id(const std::string &status) {
    const size_t at = status.find("\"pending\":[{");
    if (at == std::string::npos) return 0;
    return json_get_int64(status.c_str() + at + 11, "request_id", 0);
}
inline std::string cluster_pending_fingerprint(const std::string &status) {
    const size_t at = status.find("\"pending\":[{");
    if (at == std::string::npos) return "";
    return station_json_text(status.substr(at + 11), "fingerprint");
}
inline std::string cluster_joining_fingerprint(const std::string &status) {
    const size_t at = status.find("\"joining\":{");
    if (at == std::string::npos) return "";
    return station_json_text(status.substr(at + 10), "fingerprint");
}

// Reads of a member's database while it runs (or after).
inline int64_t count_rows(const std::string &db, const char *table) {
    sqlite3 *h = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table + ";";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

inline std::string setting_of(const std::string &db, const char *key) {
    sqlite3 *h = nullptr;
    std::string v;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT value FROM settings WHERE key=?;", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                v = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return v;
}


// The test as a member of m's cluster: enrols under member_id with the given port (where the
// test listens, or 0), is approved on m and opens its package. The cluster secret (32 bytes), or
// an empty vector when a step failed.
inline std::vector<uint8_t> cluster_oracle_enrol(ClusterMember &m, const std::string &member_id, int port,
                                                 const std::string &label = "oracle") {
    const ClusterOracleKey key = cluster_oracle_keypair();
    ControlClient raw(m.port);
    const std::string pending = raw.request(
        "{\"command\":\"cluster_enroll\",\"callsign\":\"" + m.callsign + "\",\"label\":\"" + label +
            "\",\"member_id\":\"" + member_id + "\",\"pubkey\":\"" + cluster_oracle_b64(key.pub) +
            "\",\"port\":" + std::to_string(port) + "}",
        test_wait_ms(10000));
    const int64_t rid = json_get_int64(pending.c_str(), "request_id", 0);
    const std::vector<uint8_t> approver_pub = cluster_oracle_unb64(station_json_text(pending, "approver_pub"));
    if (rid <= 0 || approver_pub.size() != 65) return {};
    if (m.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid)).find("cluster_approved") ==
        std::string::npos)
        return {};
    std::string poll = "{\"command\":\"cluster_enroll_poll\",\"request_id\":" + std::to_string(rid) + "}";
    poll.insert(poll.size() - 1, 2048 - poll.size(), ' ');
    const std::string approved = raw.request(poll, test_wait_ms(10000));
    const std::vector<uint8_t> pk = cluster_oracle_package_key(
        key, approver_pub, "ZEVRA.cluster.enroll.v1\n" + m.callsign + "\n" + std::to_string(rid));
    std::string inner;
    if (pk.size() != 32 || !cluster_oracle_open(pk, cluster_oracle_unb64(station_json_text(approved, "nonce")),
                                                cluster_oracle_unb64(station_json_text(approved, "sealed")), &inner))
        return {};
    return cluster_oracle_unb64(station_json_text(inner, "secret"));
}

// Writes an entry into a running member's journal under its own origin, stamped now, as its station
// database does when it hears a link.
inline bool journal_entry_into(const std::string &db, const std::string &origin, const char *kind, const std::string &detail) {
    sqlite3 *h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    sqlite3_busy_timeout(h, 10000);
    const std::string sql = "INSERT INTO cluster_journal(origin,seq,ts_ms,stored_ms,kind,detail) SELECT '" + origin +
                            "', COALESCE(MAX(seq),0)+1, CAST(strftime('%s','now') AS INTEGER)*1000, "
                            "CAST(strftime('%s','now') AS INTEGER)*1000, '" + kind + "', '" + detail +
                            "' FROM cluster_journal WHERE origin='" + origin + "';";
    const bool ok = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

// A UDP socket bound to 127.0.0.1 on a free port, for a test playing a member or a link; the
// descriptor (the caller closes it) and its port.
inline int cluster_test_socket(uint16_t *port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    *port = ntohs(a.sin_port);
    return fd;
}
