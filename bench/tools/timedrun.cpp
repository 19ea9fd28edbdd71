// timedrun LOG PROGRAM [ARGS...]: runs PROGRAM and appends "NS_START NS_END"
// (monotonic clock) to LOG, so that a tool's own wall time is known apart
// from whoever waited for it. Exits as PROGRAM did.

#include <cstdio>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

namespace {
long long nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const long long start = nowNs();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0)
        return 2;
    const long long end = nowNs();
    if (std::FILE* log = std::fopen(argv[1], "a")) {
        std::fprintf(log, "%lld %lld\n", start, end);
        std::fclose(log);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
