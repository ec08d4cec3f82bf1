// The program as users run it, where a test needs more than the program tests
// of tests/CMakeLists.txt can express: a heap that cannot supply the work area.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>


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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRIV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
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

}  // namespace
