// A scripted daemon for the real client's window tests: a FakeDaemon on 127.0.0.1 answered from
// a thread of its own, each command logged and answered from a table (ok for any other), and the
// events a test pushes sent from the same thread; a text too long for one datagram goes in
// fragments. Stopped when it goes.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/control_datagram.h"
#include "tests/support/fake_daemon.h"

// The scripted daemon on a thread of its own: each command logged and answered from the table
// (ok for any other), and the events handed to push() sent from the same thread.
struct ScriptedStation {
    FakeDaemon fake;
    std::map<std::string, std::string> answers;
    std::map<std::string, std::vector<std::string>> first_answers;  // used in turn before answers
    std::set<std::string> silent;  // commands logged and never answered (a daemon that cannot)
    std::mutex mu;
    std::vector<std::string> seen, events;
    std::atomic<bool> done{false};
    std::thread t;

    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load()) {
                if (fake.next_command(&cmd, 20)) {
                    const std::string name = fake_command_name(cmd);
                    std::string answer = "{\"type\":\"ok\"}";
                    bool quiet = false;
                    {
                        std::lock_guard<std::mutex> lock(mu);
                        seen.push_back(cmd);
                        quiet = silent.count(name) > 0;
                        const auto it = answers.find(name);
                        if (it != answers.end()) answer = it->second;
                        auto first = first_answers.find(name);
                        if (first != first_answers.end() && !first->second.empty()) {
                            answer = first->second.front();
                            first->second.erase(first->second.begin());
                        }
                    }
                    if (!quiet)
                        send_text(CTRL_TYPE_RESP,
                                  ctrl_insert_req_id(answer.data(), answer.size(), fake_req_id(cmd)));
                }
                std::vector<std::string> out;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    out.swap(events);
                }
                for (const std::string &e : out) send_text(CTRL_TYPE_EVENT, e);
            }
        });
    }
    // One datagram, or fragments for a text too long for one (the answer or event type's own).
    uint16_t next_msg_id = 1;
    void send_text(uint8_t type, const std::string &text) {
        if (text.size() <= CTRL_CLIENT_FRAG_THRESHOLD) return fake.send(type, text);
        fake.send_fragmented(type == CTRL_TYPE_RESP ? CTRL_TYPE_RESP_FRAG : CTRL_TYPE_EVENT_FRAG, text,
                             next_msg_id++);
    }
    ~ScriptedStation() {
        done = true;
        if (t.joinable()) t.join();
    }
    void push(const std::string &event) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(event);
    }
    std::vector<std::string> named(const std::string &name) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        for (const std::string &c : seen)
            if (fake_command_name(c) == name) out.push_back(c);
        return out;
    }
};
