// Two real stations on the simulated air for tests: a signed-in control client per daemon that
// waits on events, and a read of a station's database while it runs. Single-threaded.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/air_hub_run.h"

#define STATION_PAIR_PASSWORD "s3cret-pass"

// Every frame kind leaves the transmitter at one mean power, about 3.4 dB under a full-scale sine's
// (its crest factor): the hub's fixed floor, given against a full-scale sine, is set that much
// higher than the SNR in 2500 Hz a test aims the frames at.
constexpr double kFramesUnderFullScaleDb = 3.4;

// The hub's --noise-snr for frames at frame_snr_db over its fixed floor.
inline std::string station_floor_for_frames(double frame_snr_db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", frame_snr_db + kFramesUnderFullScaleDb);
    return text;
}

// A signed-in control client of one daemon; events it received are kept in order.
struct StationOperator {
    std::unique_ptr<ControlClient> c;
    int64_t id = 0;
    std::vector<std::string> seen;  // every event received so far, in order

    std::string sign_in_reply;  // the last answer to the sign-in, for a failure message
    // The station's process, when the caller knows it: the sign-in and the waits for events end
    // at once once it has ended, and its output is printed then (once).
    const TestChild *station = nullptr;
    bool station_end_told = false;

    // True once the station's process is known to have ended; the first time, its end and its
    // output go to standard error, so a test failing on it shows why.
    bool station_ended() {
        const int code = station ? station->ended_code() : -1;
        if (code < 0) return station_end_told = false;  // running (again, after a restart)
        if (!station_end_told)
            std::fprintf(stderr, "station_operator: the station ended (status %d); its output:\n%s\n", code,
                         station->output().c_str());
        station_end_told = true;
        return true;
    }

    // Signs in with the station password, or with another password (an account's, with its name).
    bool sign_in(uint16_t port, const std::string &password = STATION_PAIR_PASSWORD, const std::string &name = "t") {
        c = std::make_unique<ControlClient>(port);
        control_wait_for_help(*c, station);
        // Sign-ins from one address are rate limited, and a daemon still starting on a loaded
        // machine may not answer yet: an empty reply or a refusal that says wait is tried again,
        // as a client would, for a generous minute.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
        for (;;) {
            if (station_ended()) return false;
            sign_in_reply = c->request("{\"command\":\"auth\",\"password\":\"" + password +
                                       "\",\"client_name\":\"" + name + "\"}",
                                       test_wait_ms(15000));
            id = json_get_int64(sign_in_reply.c_str(), "client_id", 0);
            const bool again = sign_in_reply.empty() || sign_in_reply.find("try again") != std::string::npos;
            if (id > 0 || !again || std::chrono::steady_clock::now() >= end) return id > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    std::string cmd(const std::string &body, int timeout_ms = test_wait_ms(20000)) {
        return c->request("{" + body + ",\"client_id\":" + std::to_string(id) + "}", timeout_ms);
    }
    void subscribe(const char *stream) { cmd(std::string("\"command\":\"subscribe\",\"stream\":\"") + stream + "\""); }
    // Asks the command until its answer holds every one of the parts (the station publishes some
    // views a moment after it logs what changed them); the last answer.
    std::string cmd_until(const std::string &body, const std::vector<std::string> &parts, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        for (;;) {
            std::string reply = cmd(body);
            if (holds(reply, parts) || std::chrono::steady_clock::now() >= end) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Moves what arrived into seen; false when nothing came within ms.
    bool pump(int ms) {
        for (const std::string &e : c->events()) seen.push_back(e);
        c->events().clear();
        ControlMessage m;
        if (!c->receive(&m, ms)) return false;
        if (m.type == CTRL_TYPE_EVENT) seen.push_back(m.text);
        return true;
    }
    static bool holds(const std::string &e, const std::vector<std::string> &parts) {
        for (const std::string &p : parts)
            if (e.find(p) == std::string::npos) return false;
        return true;
    }
    // The number of events seen so far, from position from on, that hold every one of the parts.
    size_t count(const std::vector<std::string> &parts, size_t from = 0) const {
        size_t n = 0;
        for (size_t i = from; i < seen.size(); i++) n += holds(seen[i], parts) ? 1 : 0;
        return n;
    }
    // The position in seen of the first event holding every one of the parts (seen.size() when none).
    size_t position(const std::vector<std::string> &parts) const {
        for (size_t i = 0; i < seen.size(); i++)
            if (holds(seen[i], parts)) return i;
        return seen.size();
    }
    // Waits until at least n events hold every one of the parts.
    bool wait_event(const std::vector<std::string> &parts, int timeout_ms, size_t n = 1) {
        return wait_event_after(0, parts, timeout_ms, n);
    }
    // The same, asking the station for its status every second meanwhile, as a client does: under
    // the free-paced air the station's clock can run far ahead of the wall clock, and a session
    // silent for half an hour of it gets no more events.
    bool wait_event_active(const std::vector<std::string> &parts, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            cmd("\"command\":\"get_status\"");
            if (wait_event(parts, 1000)) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }
    // The same, counting only events that came after position from.
    bool wait_event_after(size_t from, const std::vector<std::string> &parts, int timeout_ms, size_t n = 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (count(parts, from) >= n) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            // An ended station sends nothing more: what it sent before is read, then the wait ends.
            if (station_ended()) {
                while (pump(50)) {
                }
                return count(parts, from) >= n;
            }
            pump(static_cast<int>(left < 200 ? left : 200));
        }
    }
    // With the tx_status stream subscribed: waits until the station tells "message_acked" or a row
    // failed, or ms pass; true when it was acknowledged and nothing failed.
    bool wait_acked_or_failed(int ms) {
        const std::vector<std::string> failed = {"\"stream\":\"tx_status\"", "\"state\":\"failed\""};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (count({"message_acked"}) == 0 && count(failed) == 0 && std::chrono::steady_clock::now() < end) pump(200);
        return count({"message_acked"}) > 0 && count(failed) == 0;
    }
    std::string all_seen() const {
        std::string s;
        for (const std::string &e : seen) s += e + "\n";
        return s;
    }
};

// A text member of a JSON object ("" when absent).
inline std::string station_json_text(const std::string &json, const char *key) {
    char *v = json_get_string(json.c_str(), key);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

// n letters and digits from a seed: text a client can send that the envelope's compression cannot
// shrink much.
inline std::string station_letters(size_t n, uint32_t seed) {
    static const char k_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(n, 'a');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = k_chars[(seed >> 16) % (sizeof k_chars - 1)];
    }
    return s;
}

// The database of node n (1-based) of a run.
inline std::string station_db_path(const AirHubRun &run, int n) {
    return run.dir.path + "/node" + std::to_string(n) + "/zevra.db";
}

// The first column of every row of a query on a station's database, as text ("" for NULL).
inline std::vector<std::string> station_db_query(const std::string &path, const char *sql) {
    std::vector<std::string> out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Starts the hub and two daemons N0AAA (node 1) and N0BBB (node 2) and signs a client in on each.
inline bool station_pair_start(AirHubRun &run, AirHubOptions o, StationOperator &a, StationOperator &b) {
    if (o.callsigns.empty()) o.callsigns = {"N0AAA", "N0BBB"};
    o.extra.insert(o.extra.end(), {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"});
    if (!run.start(o)) {
        std::fprintf(stderr, "station_pair_start: the hub or a daemon did not start\n");
        return false;
    }
    for (StationOperator *op : {&a, &b}) {
        op->station = run.nodes[op == &a ? 0 : 1].get();
        if (op->sign_in(run.ports[op == &a ? 0 : 1])) continue;
        std::fprintf(stderr, "station_pair_start: %s did not sign in: %s\n", op == &a ? "A" : "B",
                     op->sign_in_reply.c_str());
        return false;
    }
    return true;
}

// The position of the first line of a daemon's output that begins at or after position from and
// holds every one of the parts; npos when there is none. A line found at p is passed over from p + 1.
inline size_t station_output_line(const std::string &out, const std::vector<std::string> &parts, size_t from = 0) {
    size_t at = from;
    if (at > 0 && at < out.size() && out[at - 1] != '\n') {
        const size_t next = out.find('\n', at);
        if (next == std::string::npos) return std::string::npos;
        at = next + 1;
    }
    for (; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        bool all = true;
        for (const std::string &p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return at;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::string::npos;
}

// The number after " key=" in the output line that begins at `at` (def when absent).
inline double station_line_number(const std::string &out, size_t at, const std::string &key, double def = -1e9) {
    if (at == std::string::npos) return def;
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t k = line.find(" " + key + "=");
    return k == std::string::npos ? def : std::strtod(line.c_str() + k + key.size() + 2, nullptr);
}

// The log clock (seconds) of the output line that begins at `at`; -1 when none.
inline double station_line_seconds(const std::string &out, size_t at) {
    if (at == std::string::npos) return -1;
    const size_t open = out.find('[', at);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 1, nullptr);
}

// Waits until op has seen an event holding every one of the parts; false once the hub has run
// air_ms more air without it, or reported no further tick for stall_ms. A bound in air, not in
// wall time: a loaded machine runs the air slowly, and only takes longer.
inline bool station_wait_event_air(StationOperator &op, const AirHubRun &run, const std::vector<std::string> &parts,
                                   uint64_t air_ms, int stall_ms) {
    uint64_t last = run.hub_tick();
    const uint64_t end_tick = last + static_cast<uint64_t>(static_cast<double>(air_ms) / kAirTickMs);
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        // The tick is read before the events, so an event of the last tick counted is seen.
        const uint64_t tick = run.hub_tick();
        if (op.wait_event(parts, 200)) return true;
        if (tick >= end_tick) return false;
        if (tick > last) {
            last = tick;
            moved = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - moved >= std::chrono::milliseconds(stall_ms)) {
            return false;
        }
    }
}

// Whether the station whose output is out has sent the beacons it owes its peers before a long
// quiet and is off the air: it heard each of them twice (the first and second frame heard from a
// station bring a presence forward), keyed after the last presence it brought forward, sent its
// two beacons as a converged station (after hearing its first peer one more follows within
// minutes, then one every ten), keyed its last beacon (logged a block before its key-up) and ended
// its last transmission.
inline bool station_beacons_settled(const std::string &out, const std::vector<std::string> &peers) {
    for (const std::string &p : peers)
        if (station_output_line(out, {"rx_station_recorded", "cs=" + p + " ", "frames=2"}) ==
            std::string::npos)
            return false;
    const std::string converged = "] convergence_emit_presence phase=CONVERGED";
    const size_t first = out.find(converged);
    if (first == std::string::npos || out.find(converged, first + 1) == std::string::npos) return false;
    const size_t keyed = out.rfind("] tx_burst_keyed ");
    for (const char *before_key : {"] presence_soon ", "] convergence_emit_presence "})
        if (const size_t at = out.rfind(before_key);
            at != std::string::npos && (keyed == std::string::npos || keyed < at))
            return false;
    return keyed == std::string::npos || out.find("] audio_tx_rampdown_to_rx", keyed) != std::string::npos;
}

// Whether the air has settled for a test that sends into it: each station (numbered from 1) has
// heard the callsigns paired with it, and every answer a station owed to its first hearing of
// another has been sent and its transmission has ended. A send made before that meets those
// answers and start beacons, keyed within a tick of it: an ordinary collision, not the station's.
inline bool station_air_settled(const AirHubRun &run, const std::vector<std::pair<int, const char *>> &heard) {
    for (const auto &[n, cs] : heard)
        if (run.nodes[size_t(n - 1)]->output().find(std::string("rx_station_recorded cs=") + cs) == std::string::npos)
            return false;
    for (const auto &node : run.nodes) {
        const std::string out = node->output();
        const size_t due = out.rfind("presence_soon");
        if (due == std::string::npos) continue;
        const size_t sent = out.find("convergence_emit_presence", due);
        if (sent == std::string::npos || out.find("TRANSMISSION_DONE", sent) == std::string::npos) return false;
    }
    return true;
}

// Both daemons' output, for a failure message.
inline std::string station_pair_output(AirHubRun &run) {
    std::string s;
    for (size_t i = 0; i < run.nodes.size(); i++)
        s += "\n---- node " + std::to_string(i + 1) + "\n" + run.nodes[i]->output();
    return s;
}
