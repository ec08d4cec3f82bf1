// The program as users run it: refused runs, a short completed run and the one
// calibrated default run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "briv_portme.h"

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built program (under the cross emulator, if any) with `args`;
// a nonzero `data_limit` caps the child's data segment in bytes.
Outcome run_program(const std::vector<std::string>& args, rlim_t data_limit = 0)
{
    std::vector<std::string> command;
    std::istringstream emulator(BRIV_TEST_EMULATOR);
    for (std::string word; emulator >> word;) {
        command.push_back(word);
    }
    command.push_back(BRIV_TEST_PROGRAM);
    command.insert(command.end(), args.begin(), args.end());

    char out_path[] = "/tmp/brivalex_out_XXXXXX";
    char err_path[] = "/tmp/brivalex_err_XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    Outcome result;
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "cannot create temporary files";
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (data_limit != 0) {
            const struct rlimit limit = {data_limit, data_limit};
            setrlimit(RLIMIT_DATA, &limit);
        }
        std::vector<char*> argv;
        for (std::string& s : command) {
            argv.push_back(&s[0]);
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    }
    close(out_fd);
    close(err_fd);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        out.push_back(l);
    }
    return out;
}

TEST(Program, RefusedRunsPrintOneLineAndNoReport)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"0", "0", "0", "1", "5"}, "brivalex: kernel mask 5 does not select all three kernels (use 0 or 7)"},
        {{"0", "0", "0", "1", "8"}, "brivalex: kernel mask 8 does not select all three kernels (use 0 or 7)"},
        {{"0", "0", "0", "1", "0", "0", "359"},
         "brivalex: work area of 359 bytes is too small (use a size of at least 360)"},
        {{"0", "0", "0", "1", "0", "0", "-1"},
         "brivalex: work area of 4294967295 bytes is too large (use a size of at most 32767)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome o = run_program(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string(c.message) + "\n");
    }
}

TEST(Program, ShortRunsCompleteWithStatusZero)
{
    struct Case {
        std::vector<std::string> args;
        const char* first_line;
        const char* final_crc;
    };
    const Case cases[] = {
        {{"0", "0", "0", "10"}, "2K performance run parameters for brivalex.", "[0]crcfinal      : 0xfcaf"},
        {{"1", "0", "0", "10"}, "2K validation run parameters for brivalex.", "[0]crcfinal      : 0xc64e"},
        {{"8", "8", "8", "10", "0", "0", "1200"}, "Profile generation run parameters for brivalex.",
         "[0]crcfinal      : 0xde7c"},
        {{"1", "0", "0x66", "2", "0", "0", "360"}, "Brivalex Size    : 120", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_line);
        const Outcome o = run_program(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        const std::vector<std::string> l = lines(o.out);
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l.front(), c.first_line);
        EXPECT_EQ(l.back(), "Errors detected");
        if (c.final_crc != nullptr) {
            EXPECT_NE(std::find(l.begin(), l.end(), c.final_crc), l.end());
            EXPECT_EQ(o.out.find("]ERROR!"), std::string::npos);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define BRIV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIV_TEST_SANITIZED 1
#endif
#endif

// With the data segment capped, there is a band of limits where the program
// still loads but the heap cannot supply the largest work area.
TEST(Program, WorkAreaTheHeapCannotSupplyIsRefused)
{
#if defined(BRIV_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizer runtime does not run under a capped data segment";
#endif
    if (std::string(BRIV_TEST_EMULATOR) != "") {
        GTEST_SKIP() << "the emulator does not run under a capped data segment";
    }
    const std::vector<std::string> args = {"0", "0", "0", "1", "0", "0", "32767"};
    bool refused = false;
    for (rlim_t limit = 64 * 1024; limit <= 4 * 1024 * 1024 && !refused; limit += 8 * 1024) {
        const Outcome o = run_program(args, limit);
        if (o.status == 1) {
            refused = true;
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err,
                      "brivalex: cannot allocate a work area of 32767 bytes (free memory or use a smaller size)\n");
        } else if (o.status == 0) {
            break;  // the work area fitted: the band was passed over
        }
    }
    EXPECT_TRUE(refused);
}

// The one test that runs the real calibrated benchmark (about 12 seconds).
TEST(Program, DefaultRunValidates)
{
    const Outcome o = run_program({});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const std::vector<std::string> l = lines(o.out);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l.front(), "2K performance run parameters for brivalex.");
    EXPECT_EQ(l[l.size() - 2], "Correct operation validated. See README.md for run and reporting rules.");
    std::smatch m;
    const std::regex perf(R"(Brivalex 1\.0 : ([0-9]+\.[0-9]{6}) / (.*) / Heap)");
    ASSERT_TRUE(std::regex_match(l.back(), m, perf)) << l.back();
    EXPECT_GT(std::stod(m[1].str()), 0.0);
    EXPECT_EQ(m[2].str(), std::string(briv_compiler_version) + " " + briv_compiler_flags);
    const std::regex secs(R"(Total time \(secs\): ([0-9.]+))");
    bool timed = false;
    for (const std::string& line : l) {
        if (std::regex_match(line, m, secs)) {
            timed = true;
            EXPECT_GE(std::stod(m[1].str()), 10.0);
        }
    }
    EXPECT_TRUE(timed);
}

}  // namespace
