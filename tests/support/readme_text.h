// The README read as the tests of its commands read it: a section under its heading, the commands
// of a section's sh blocks, the words of a command, a section's inline code spans and a first
// screen. Header-only; the README is read from the source tree each time.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_temp.h"

inline std::string readme_text() { return test_read_file(ZEVRA_SOURCE_DIR "/README.md"); }

// The section of the README under "## heading" (up to the next "## "), or "" when there is none.
inline std::string readme_section(const std::string &heading) {
    const std::string readme = readme_text();
    const size_t at = readme.find("\n## " + heading + "\n");
    if (at == std::string::npos) return "";
    const size_t end = readme.find("\n## ", at + 1);
    return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The README's first screen: its first `lines` lines.
inline std::string readme_first_screen(int lines) {
    const std::string readme = readme_text();
    size_t at = 0;
    for (int i = 0; i < lines && at != std::string::npos; i++) at = readme.find('\n', at + 1);
    return readme.substr(0, at);
}

// The commands of every sh block of text, in order: continuation lines joined, comments dropped.
inline std::vector<std::string> shell_commands(const std::string &text) {
    std::vector<std::string> out;
    for (size_t open = text.find("```sh\n"); open != std::string::npos;
         open = text.find("```sh\n", open + 1)) {
        const size_t close = text.find("\n```", open + 6);
        std::istringstream block(text.substr(open + 6, close - open - 6));
        std::string line, command;
        while (std::getline(block, line)) {
            const bool more = !line.empty() && line.back() == '\\';
            if (more) line.pop_back();
            command += line;
            if (more) continue;
            if (const size_t hash = command.find(" #"); hash != std::string::npos) command.erase(hash);
            while (!command.empty() && command.back() == ' ') command.pop_back();
            if (!command.empty()) out.push_back(command);
            command.clear();
        }
    }
    return out;
}

// The words of a command as a shell splits it: blanks apart, a double-quoted part kept whole
// (without its quotes).
inline std::vector<std::string> words(const std::string &command) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

// The inline code spans of text that start with prefix.
inline std::vector<std::string> quoted(const std::string &text, const std::string &prefix) {
    std::vector<std::string> out;
    for (size_t at = text.find('`' + prefix); at != std::string::npos; at = text.find('`' + prefix, at + 1)) {
        const size_t end = text.find('`', at + 1);
        if (end == std::string::npos) break;
        out.push_back(text.substr(at + 1, end - at - 1));
    }
    return out;
}
