/*
 * Runs the scripted radio as a child process and learns everything about it from its printed
 * output. Commands are parsed anew from the whole output at each call, so joined, count and
 * wait_command keep no state of their own. Requests go the other way, through the control FIFO,
 * and control_send pairs each with the answer line it causes.
 */
#include "tests/support/scripted_radio_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

bool ScriptedRadio::start(const std::string &bin_dir, const std::vector<std::string> &args,
                          const std::string &port_path) {
    port = port_path.empty() ? dir.path + "/radio" : port_path;
    // The FIFO stays in the record's own folder even when the caller chooses the port's path.
    control = dir.path + "/control";
    std::vector<std::string> all = {"--port", port, "--control", control};
    all.insert(all.end(), args.begin(), args.end());
    TestChildOptions o;
    o.own_group = true;
    if (!child.start(bin_dir + "/zevra-scripted-radio", all, dir.path, o)) return false;
    return child.wait_for_output("scripted-radio: ready", 20000);
}

void ScriptedRadio::stop() {
    // Without a running child there is no group to signal, so stopping is then a no-op.
    if (child.pid > 0) child.stop_group(5000);
}

std::vector<ScriptedRadioCommand> ScriptedRadio::commands() const {
    std::vector<ScriptedRadioCommand> out;
    std::istringstream in(child.output());
    std::string line;
    const std::string mark = "scripted-radio: cmd t_us=";
    while (std::getline(in, line)) {
        if (line.compare(0, mark.size(), mark) != 0) continue;
        ScriptedRadioCommand c;
        const size_t sp = line.find(' ', mark.size());
        // A line with no space after its time carries no command and is skipped.
        if (sp == std::string::npos) continue;
        c.t_us = std::strtoull(line.c_str() + mark.size(), nullptr, 10);
        std::string rest = line.substr(sp + 1);
        // The marker is cut from the text, so "t_us=1500 FA; ignored=1" yields time 1500, text
        // "FA;" and ignored set. Ignored commands stay in the list and so count in joined, count
        // and wait_command too.
        const size_t ig = rest.find(" ignored=");
        if (ig != std::string::npos) {
            c.ignored = true;
            rest.resize(ig);
        }
        c.text = rest;
        out.push_back(c);
    }
    return out;
}

namespace {

// Writes one line to the FIFO and waits for the radio's answer to it (the answers counted before):
// where the new answer begins in the output, npos when none came.
size_t control_send(const ScriptedRadio &r, const std::string &line, const std::string &answer) {
    // Answers already printed are counted before the line is written; counting afterwards could
    // include the new answer and then wait in vain for another.
    const std::string before = r.child.output();
    size_t seen = 0;
    for (size_t at = before.find(answer); at != std::string::npos; at = before.find(answer, at + 1)) seen++;
    // A FIFO without a reader makes this fail at once rather than block.
    const int fd = open(r.control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string::npos;
    const std::string text = line + "\n";
    const bool wrote = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!wrote) return std::string::npos;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        const std::string out = r.child.output();
        size_t now = 0, last = std::string::npos;
        for (size_t at = out.find(answer); at != std::string::npos; at = out.find(answer, at + 1)) {
            now++;
            last = at;
        }
        // One more answer than before means that the radio has taken this line, even if the same
        // request was answered earlier. last is then the offset of the newest.
        if (now > seen) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::string::npos;
}

}  // namespace

bool ScriptedRadio::self_tx_at(uint64_t t_us) {
    // The time is part of the awaited text, which ties the answer to this request.
    const std::string t = std::to_string(t_us);
    return control_send(*this, "self-tx-at " + t, "scripted-radio: self_tx_at t_us=" + t) !=
           std::string::npos;
}

uint64_t ScriptedRadio::self_tx_off() {
    const std::string answer = "scripted-radio: self_tx=0 t_us=";
    const size_t at = control_send(*this, "self-tx-off", answer);
    if (at == std::string::npos) return 0;
    // The offset was found in an earlier copy of the output, so it holds here because the output
    // only grows at its end. The digits behind the answer's text are the time, and strtoull stops
    // at the first character that is not one.
    return std::strtoull(child.output().c_str() + at + answer.size(), nullptr, 10);
}

bool ScriptedRadio::split_on() {
    return control_send(*this, "split-on", "scripted-radio: split=1") != std::string::npos;
}

std::string ScriptedRadio::joined() const {
    std::string s;
    for (const ScriptedRadioCommand &c : commands()) s += c.text;
    return s;
}

size_t ScriptedRadio::count(const std::string &command) const {
    size_t n = 0;
    // The whole text must match, semicolon included: "FA" does not count "FA;".
    for (const ScriptedRadioCommand &c : commands()) n += c.text == command;
    return n;
}

bool ScriptedRadio::wait_command(const std::string &command, size_t n, int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The count is checked before the deadline, so a command that has already come succeeds
        // even with a timeout of 0.
        if (count(command) >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string scripted_radio_fixture(const std::string &source_dir) {
    return source_dir + "/tests/support/scripted_radio.ini";
}

const char *scripted_radio_sides_sections() {
    // The leading newline keeps the first section header on a line of its own when this is
    // appended to text that does not end in one.
    return "\n[STATUS3]\nCommand=(FT;)\nReplyEnd=(;)\nFlag1=(..0)|pmVfoAA\nFlag2=(..1)|pmVfoAB\n"
           "\n[STATUS4]\n;zevra: status_side=b\nCommand=(FB;)\nReplyEnd=(;)\nValue1=2|11|vfText|1|0|pmFreqB\n";
}
