// timedrun LOG INDEX PROGRAM [ARGS...]: runs PROGRAM and appends
// "INDEX NS_START NS_END" (monotonic clock) to LOG, so that a tool's own wall
// time is known apart from whoever waited for it. Exits as PROGRAM did.
//
// Linked statically and with the log opened before the clock starts, so that
// what the wrapper itself costs (its own loading, the log's opening) is not
// charged to the one who started it.

#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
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
    if (argc < 4)
        return 2;
    const int log = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0)
        return 2;
    const long long start = nowNs();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0)
        return 2;
    const long long end = nowNs();
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%s %lld %lld\n", argv[2], start, end);
    // One write to a file opened for appending: the lines of runs that end together do not mix.
    if (length <= 0 || write(log, line, size_t(length)) != length)
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
