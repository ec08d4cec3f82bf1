// Helpers shared by the tests: contexts read from argument lists and set up
// as the program does it, the standard parameter sets, list contents, and the
// standard output of a call.
#ifndef BRIV_TEST_SUPPORT_H
#define BRIV_TEST_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "brivalex.h"
#include "briv_kernels.h"
#include "briv_portme.h"

using namespace briv;

// A run context filled from an argument list the way the program fills it
// from its command line; `size_param`, when given, receives the size
// parameter's whole value as setup checks it.
inline run_context read_args(const std::vector<std::string>& args, int32_t* size_param = nullptr)
{
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    static char prog[] = "brivalex";
    argv.push_back(prog);
    for (std::string& s : storage) {
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);
    run_context ctx = {};
    const int argc = static_cast<int>(argv.size() - 1);
    briv_read_params(&ctx, argc, argv.data());
    if (size_param != nullptr) {
        *size_param = get_seed_args(7, argc, argv.data());
    }
    return ctx;
}

// The setup of one context, as the program sets up each of its contexts.
inline setup_result briv_setup(run_context* ctx, int32_t size_param)
{
    return briv_setup_contexts(ctx, 1, size_param);
}

// A context set up from an argument list as the program does it; the work
// area is released at the end of the scope.
struct SetUpRun {
    int32_t size_param = 0;  // before ctx, which read_args fills together with it
    run_context ctx = {};
    setup_result setup = SETUP_OK;

    explicit SetUpRun(const std::vector<std::string>& args)
        : ctx(read_args(args, &size_param)), setup(briv_setup(&ctx, size_param))
    {
    }
    ~SetUpRun()
    {
        if (setup == SETUP_OK) {
            portable_free(ctx.blocks[0]);
        }
    }
    SetUpRun(const SetUpRun&) = delete;
    SetUpRun& operator=(const SetUpRun&) = delete;

    void batch(uint32_t iterations)
    {
        ctx.iterations = iterations;
        iterate(&ctx);
    }
};

// One standard parameter set, as src/briv_standard_sets.def defines it.
struct StandardSet {
    int run_kind;
    const char* name;
    const char* seeds;  // parameters 1 to 3
    const char* size;   // parameter 7, "" for the default work area
    const char* line;   // the run-kind line
    uint16_t seedcrc;
    uint16_t crclist, crcmatrix, crcstate;
    uint16_t crcfinal10;  // crcfinal after 10 iterations
    uint32_t kernel_size;  // the size the report prints: each kernel's part of the work area

    // The command line of this set with the given iteration count ("0"
    // calibrates).
    std::vector<std::string> args(const std::string& iterations = "0") const
    {
        std::vector<std::string> out;
        std::istringstream in(seeds);
        for (std::string word; in >> word;) {
            out.push_back(word);
        }
        out.push_back(iterations);
        if (size[0] != '\0') {
            out.insert(out.end(), {"0", "0", size});
        }
        return out;
    }
};

#define BRIV_STANDARD_SET(kind, name, seeds, size, line, seedcrc, crclist, crcmatrix, crcstate, crcfinal10, \
                          kernel_size)                                                               \
    {kind, name, seeds, size, line, seedcrc, crclist, crcmatrix, crcstate, crcfinal10, kernel_size},
inline const StandardSet standard_sets[] = {
#include "briv_standard_sets.def"
};
#undef BRIV_STANDARD_SET

inline const StandardSet& standard_set(int run_kind)
{
    for (const StandardSet& s : standard_sets) {
        if (s.run_kind == run_kind) {
            return s;
        }
    }
    abort();
}

// The (data, idx) pairs of a list from its head.
using Entry = std::pair<uint16_t, int16_t>;
inline std::vector<Entry> entries(const list_node* list)
{
    std::vector<Entry> out;
    for (; list != nullptr; list = list->next) {
        out.emplace_back(static_cast<uint16_t>(list->item->data), list->item->idx);
    }
    return out;
}

// What `f` writes to standard output: the descriptor is pointed at a scratch
// file for the call and restored afterwards.
template <typename F>
std::string capture_stdout(F&& f)
{
    fflush(stdout);
    FILE* scratch = tmpfile();
    if (scratch == nullptr) {
        abort();
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(scratch), STDOUT_FILENO);
    f();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    rewind(scratch);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, scratch)) > 0;) {
        out.append(buf, n);
    }
    fclose(scratch);
    return out;
}

#endif
