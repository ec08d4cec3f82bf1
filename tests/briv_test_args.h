// Test helper: a run context filled from an argument list the way the program
// fills it from its command line.
#ifndef BRIV_TEST_ARGS_H
#define BRIV_TEST_ARGS_H

#include <string>
#include <vector>

#include "brivalex.h"

inline run_context read_args(const std::vector<std::string>& args)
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
    briv_read_params(&ctx, static_cast<int>(argv.size() - 1), argv.data());
    return ctx;
}

#endif
