// The Standard Forms window's lists: the tree rebuilt from 512 standard forms and 256 of My forms
// (each frame, at most 1 ms) and the scan of a forms collection of 512 forms in 64 folders (at
// most 200 ms), in a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/forms_tree.h"
#include "tests/support/test_temp.h"

namespace {

// Times the two steps behind the forms lists: building rows from entries in memory, and reading
// entries from a folder on disk. The rebuild benchmark fills its own tables and touches no files.
// The scan benchmark uses the collection made here, which is written on the first call and reused
// until the program exits. It has eight forms to a folder, with one page.html beside them.
const std::string &collection() {
    static const std::string root = [] {
        const std::string r = test_temp_dir_until_exit("forms-tree-bench");
        for (int i = 0; i < 512; i++) {
            const std::string folder = r + "/Folder " + std::to_string(i / 8);
            std::filesystem::create_directories(folder);
            test_write_file(folder + "/Form " + std::to_string(i) + ".txt", "Form: page.html\nMsg: x\n");
            if (i % 8 == 0) test_write_file(folder + "/page.html", "<form><input name=a></form>");
        }
        return r;
    }();
    return root;
}

void BM_TreeRebuild(benchmark::State &state) {
    std::vector<forms_std_entry> std_forms(FORMS_STD_MAX);
    // Eight forms share a subfolder and four subfolders a folder. Form 45, for example, gets
    // "Folder 1/Sub 1/Form 45.txt".
    for (int i = 0; i < FORMS_STD_MAX; i++) {
        std::snprintf(std_forms[size_t(i)].rel_path, sizeof std_forms[0].rel_path, "Folder %d/Sub %d/Form %d.txt",
                      i / 32, (i / 8) % 4, i);
        std::snprintf(std_forms[size_t(i)].name, sizeof std_forms[0].name, "Form %d", i);
    }
    std::vector<forms_mine_entry> my(FORMS_MINE_MAX);
    for (int i = 0; i < FORMS_MINE_MAX; i++) {
        std::snprintf(my[size_t(i)].title, sizeof my[0].title, "Mine %d", i);
        // Categories nest the same way in fours: entry 21 falls in "Cat 1/Part 1".
        std::snprintf(my[size_t(i)].category, sizeof my[0].category, "Cat %d/Part %d", i / 16, (i / 4) % 4);
        std::snprintf(my[size_t(i)].rel_path, sizeof my[0].rel_path, "m%d.zvform", i);
    }
    auto hidden = std::make_unique<forms_hidden_list>();
    // Hides every eighth form, from 0 to 504, so the build also has hidden paths to match.
    for (int i = 0; i < 64; i++) forms_hidden_set(hidden.get(), std_forms[size_t(i * 8)].rel_path, true);
    const int recent[] = {1, 2, 3, 4, 5, 6, 7, 9};
    // Holds pointers into the tables above, which must stay alive and unresized through the loop.
    // The 8 is the length of recent and must change with it.
    const forms_tree_input in {my.data(), FORMS_MINE_MAX, std_forms.data(), FORMS_STD_MAX, recent, 8, hidden.get(), ""};
    std::vector<forms_tree_row> rows(FORMS_TREE_MAX);
    for (auto _ : state) benchmark::DoNotOptimize(forms_tree_build(&in, rows.data(), FORMS_TREE_MAX));
}
BENCHMARK(BM_TreeRebuild)->Unit(benchmark::kMicrosecond);

void BM_ScanCollection(benchmark::State &state) {
    const std::string &root = collection();
    std::vector<forms_std_entry> e(FORMS_STD_MAX);
    // Kept outside the loop so that the counter can show how many forms the last scan found.
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = forms_std_scan(root.c_str(), e.data(), FORMS_STD_MAX));
    state.counters["forms"] = n;
}
BENCHMARK(BM_ScanCollection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
