// A scripted daemon for the real client's window tests: a FakeDaemon on 127.0.0.1 answered from
// a thread of its own, each command logged and answered from a table (ok for any other), and the
// events a test pushes sent from the same thread. Stopped when it goes.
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
                    if (!quiet) fake.answer(cmd, answer);
                }
                std::vector<std::string> out;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    out.swap(events);
                }
                for (const std::string &e : out) fake.send(CTRL_TYPE_EVENT, e);
            }
        });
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
