// What the form engine tests share: real programs run as children (qpdf, pdftotext, the system
// python with pypdf and zlib, GNU tar and zstd) with their output, files in temporary folders,
// and one form_doc kept on the heap (it is about 8.6 MB).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/forms/form_doc.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace forms_fixture {

struct run_result {
    int code = -1;
    std::string output;
};

// Runs program with args (output and error together), up to 30 s.
inline run_result run(const std::string &program, const std::vector<std::string> &args,
                      const std::string &dir, const std::string &cwd = "") {
    TestChild child;
    TestChildOptions o;
    o.cwd = cwd;
    run_result r;
    if (!child.start(program, args, dir, o)) return r;
    r.code = child.wait_exit(30000);
    r.output = child.output();
    return r;
}

// Runs a shell line in cwd (for pipes of the tools), up to 30 s.
inline run_result sh(const std::string &line, const std::string &dir, const std::string &cwd) {
    return run("/bin/sh", {"-c", line}, dir, cwd);
}

inline std::unique_ptr<form_doc> new_doc() {
    auto d = std::make_unique<form_doc>();
    form_doc_clear(d.get());
    return d;
}

// The first node of that name, or null.
inline form_node *named(form_doc *d, const char *name) {
    for (int i = 0; i < d->count; i++)
        if (std::string(d->nodes[i].name) == name) return &d->nodes[i];
    return nullptr;
}

inline bool write(const std::string &path, const std::string &data) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::string parent = path.substr(0, slash);
        std::string made;
        size_t at = 0;
        while (at != std::string::npos) {
            at = parent.find('/', at + 1);
            made = parent.substr(0, at);
            if (!made.empty()) mkdir(made.c_str(), 0755);
        }
    }
    return test_write_file(path, data);
}

}  // namespace forms_fixture
