// The form engines' heavy calls: reading a 300 KB standard form page (at most 5 ms), parsing a
// 16 KB text form (at most 1 ms), finding a page among 5,000 files (at most 200 ms), printing 64
// pages with 512 fields (at most 50 ms), inflating DEFLATE data (at least 10 MB/s) and opening an
// 8 MiB form set (at most 1 s). The DEFLATE data comes from the system python's zlib and the set
// from GNU tar and zstd, made once in a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/form_doc.h"
#include "client/forms/form_inputs.h"
#include "client/forms/form_pdf.h"
#include "client/forms/form_set.h"
#include "client/forms/puff.h"
#include "client/forms/zvform.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

// Times the form parsers, the page search, the PDF printer, the inflater and the set opener, each
// in a benchmark that builds its input before the timed loop. Files go into one temporary folder,
// where sh() runs the commands that make trees, compressed data and archives. The two parsers and
// the PDF benchmark also share one form_doc, so none of them may count on what another left in it.
// A setup step that fails is reported with SkipWithError, which keeps the timed loop from running.
const std::string &work_dir() {
    static const std::string d = test_temp_dir_until_exit("forms-bench");
    return d;
}

// True only when the shell starts, ends in time and exits with status 0, so a missing tool such as
// python3 or zstd comes back as false and the caller can skip the benchmark.
bool sh(const std::string &line, const std::string &cwd) {
    TestChild c;
    TestChildOptions o;
    o.cwd = cwd;
    return c.start("/bin/sh", {"-c", line}, work_dir(), o) && c.wait_exit(120000) == 0;
}

// Built on first use and kept on the heap until the program exits. Callers borrow the pointer and
// must not free it.
form_doc *doc() {
    static std::unique_ptr<form_doc> d = std::make_unique<form_doc>();
    return d.get();
}

// A page of tables, fields and prose of about 300 KB.
std::string big_page() {
    std::string p = "<html><head><title>Big</title><script>var x = 1;</script></head><body><h1>Big form</h1>";
    // Sections are added whole until the size is reached, so the page ends a little over 300,000
    // bytes. The number i keeps the field names of each section apart: n0, c0 and s0, then n1, c1
    // and s1.
    for (int i = 0; p.size() < 300000; i++) {
        p += "<table><tr><th colspan=2>Section " + std::to_string(i) + " &mdash; details</th></tr>";
        p += "<tr><td>Name</td><td><input name=n" + std::to_string(i) +
             " size=20 value=\"{MsgSender}\"></td></tr>";
        p += "<tr><td><input type=checkbox name=c" + std::to_string(i) + "> Ready</td><td><select name=s" +
             std::to_string(i) +
             "><option value=1>Low<option value=2 selected>High</select></td></tr></table>";
        p += "<p>Prose that goes on for a while with entities &amp; quotes &ldquo;like these&rdquo; and more "
             "words to "
             "fill the line, as the forms of an organisation do in their instructions.</p>";
    }
    return p + "</body></html>";
}

void BM_form_html_parse(benchmark::State &state) {
    const std::string page = big_page();
    form_msg_ctx ctx{};
    ctx.sender = "W1AW";
    for (auto _ : state) benchmark::DoNotOptimize(form_html_parse(page.data(), page.size(), &ctx, doc()));
    // Counts the page's bytes once for each pass, which lets the library report a rate next to the
    // time.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_form_html_parse)->Unit(benchmark::kMillisecond);

void BM_zvform_parse(benchmark::State &state) {
    std::string t = "zvform 1\nname: Sixteen\nsubject: S <var f0>\n[fields]\n";
    // Declared outside the loop because the message lines below need the number of fields made.
    int i = 0;
    // A field line takes 56 to 60 bytes, so the limit of 120 fields ends the loop at about 7,000
    // bytes, before the size limit does.
    for (; t.size() < 8000 && i < 120; i++)
        t += "text f" + std::to_string(i) + " \"Field number " + std::to_string(i) +
             "\" cols=20 default=\"$MYCALL-$SEQ\"\n";
    t += "[message]\n";
    const size_t message_start = t.size();
    for (int k = 0; t.size() - message_start < 8000; k++)
        t += "Line <var f" + std::to_string(k % i) + "> of the message\n";
    zvform_fill fill{};
    fill.mycall = "W1AW";
    zvform_error err{};
    // One parse outside the timing proves that the text is accepted. Otherwise the loop could time
    // an early error return and look fast.
    if (!zvform_parse(t.data(), t.size(), &fill, doc(), nullptr, &err)) state.SkipWithError(err.message);
    for (auto _ : state)
        benchmark::DoNotOptimize(zvform_parse(t.data(), t.size(), &fill, doc(), nullptr, &err));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_zvform_parse)->Unit(benchmark::kMicrosecond);

void BM_form_page_fs_find(benchmark::State &state) {
    const std::string root = work_dir() + "/tree";
    // Makes 50 folders with 50 pages and 50 text forms each, 5,000 files. The library may call
    // this function several times while it settles the iteration count, so the commands must bear
    // repeating: mkdir has -p, and the loop makes page49.html anew before rm takes it away.
    if (!sh("mkdir -p tree && cd tree && touch Standard_Forms_Version.dat && for d in $(seq 1 50); do mkdir "
            "-p f$d/sub; "
            "for f in $(seq 1 50); do : > f$d/page$f.html; : > f$d/sub/form$f.txt; done; done && "
            "printf 'Form: page49.html\\n' > f1/sub/want.txt && rm f50/page49.html",
            work_dir()))
        state.SkipWithError("could not make the tree");
    // The search is given this text, not the content of want.txt. It names a page that exists once
    // in the tree, in f50/deep, while the search starts from f1/sub.
    const std::string tmpl = "Form: target.html\r\n";
    sh("mkdir -p tree/f50/deep && : > tree/f50/deep/target.html", work_dir());
    char out[1100];
    for (auto _ : state)
        benchmark::DoNotOptimize(form_page_fs_find((root + "/f1/sub/want.txt").c_str(), tmpl.data(),
                                                   tmpl.size(), out, sizeof out));
}
BENCHMARK(BM_form_page_fs_find)->Unit(benchmark::kMillisecond);

void BM_form_print_to_pdf(benchmark::State &state) {
    form_doc *d = doc();
    // The document still holds the nodes of an earlier parse or run. Without the clear, a second
    // run would find count already at FORM_MAX_NODES and add no fields.
    form_doc_clear(d);
    snprintf(d->title, sizeof d->title, "Sixty-four pages");
    // 512 text areas of 8 rows, labelled by their names: more than 64 pages.
    for (int i = 0; d->count < FORM_MAX_NODES; i++) {
        form_node *f = form_doc_add(d, FORM_AREA);
        snprintf(f->name, sizeof f->name, "field_%d", i);
        snprintf(f->value, sizeof f->value, "Value of field %d with some text in it", i);
        f->rows = 8;
    }
    const std::string path = work_dir() + "/bench.pdf";
    for (auto _ : state) benchmark::DoNotOptimize(form_print_to_pdf(d, path.c_str()));
}
BENCHMARK(BM_form_print_to_pdf)->Unit(benchmark::kMillisecond);

void BM_puff(benchmark::State &state) {
    const std::string raw = work_dir() + "/text.raw", def = work_dir() + "/text.def";
    // The fixed seed gives the same words on each run, about 6.6 MB of text. The window value -15
    // makes zlib write bare DEFLATE data, without its header and checksum, the form
    // inflate_bounded is given here.
    if (!sh("/usr/bin/python3 -c \"import zlib,random; r=random.Random(5); "
            "w='form message station net traffic callsign priority shelter report'.split(); "
            "t=' '.join(r.choice(w) for _ in range(900000)).encode(); open('text.raw','wb').write(t); "
            "c=zlib.compressobj(6,zlib.DEFLATED,-15); open('text.def','wb').write(c.compress(t)+c.flush())\"",
            work_dir()))
        state.SkipWithError("python could not make the data");
    const std::string in = test_read_file(def), want = test_read_file(raw);
    // Exactly as large as the original text, so the inflater has room for the right result and
    // nothing more.
    std::vector<uint8_t> out(want.size());
    for (auto _ : state) {
        const long n =
            inflate_bounded(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data(), out.size());
        // Compares the length only; the inflated bytes are not checked against the original.
        if (n != long(want.size())) state.SkipWithError("inflate failed");
    }
    // The rate counts inflated bytes, not the compressed ones read.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(want.size()));
}
BENCHMARK(BM_puff)->Unit(benchmark::kMillisecond);

void BM_form_set_open(benchmark::State &state) {
    // 415 files of 20,000 bytes come to 8.3 million bytes. Random content hardly compresses, so
    // the zstd file stays near that size. The -f lets a repeated run replace the earlier set.zst.
    if (!sh("mkdir -p set/forms && cd set && for i in $(seq 1 415); do head -c 20000 /dev/urandom > "
            "forms/f$i.bin; done && "
            "tar --format=ustar -cf ../set.tar forms && cd .. && zstd -q -f -1 set.tar -o set.zst",
            work_dir()))
        state.SkipWithError("could not make the set");
    const std::string bytes = test_read_file(work_dir() + "/set.zst");
    state.counters["set_bytes"] = double(bytes.size());
    char msg[256];
    for (auto _ : state) {
        // Each pass opens into a new set and frees it before the next, so memory does not pile up
        // and the time covers both calls.
        form_set set;
        if (!form_set_open(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &set, msg,
                           sizeof msg))
            state.SkipWithError(msg);
        form_set_free(&set);
    }
}
BENCHMARK(BM_form_set_open)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
