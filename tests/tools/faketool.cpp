// Plays a texture tool that misbehaves, for the process runner's tests:
//   faketool crash | hang | fail | silent | pieces | env
//   faketool record LOG MILLISECONDS EXITCODE ... OUTPUT
//   faketool partial PIDFILE ... OUTPUT
// "partial" writes OUTPUT.temp.part<pid> the way a texture writer does, then
// its pid to PIDFILE, and hangs until it is killed.
// "record" appends "start NS PID OUTPUT" and "end NS PID OUTPUT" lines
// (monotonic clock) to LOG around a sleep, and writes OUTPUT unless EXITCODE
// is "0-nofile".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

long long nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void appendLine(const char* log, const std::string& line)
{
    // One write with O_APPEND: lines of several children never interleave.
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

void sleepMs(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crash")
        std::abort();
    if (mode == "hang") {
        for (;;)
            pause();
    }
    if (mode == "fail") {
        std::fputs("faketool: cannot read input\n", stderr);
        return 1;
    }
    if (mode == "silent")
        return 0;
    if (mode == "pieces") {
        // Separate writes, one of them splitting a UTF-8 character, and a Latin-1 byte.
        const char* out[] = {"first ", "caf\xc3", "\xa9 ", "na\xefve\n"};
        for (const char* piece : out) {
            std::fputs(piece, stdout);
            std::fflush(stdout);
            sleepMs(30);
        }
        std::fputs("err one\n", stderr);
        std::fflush(stderr);
        sleepMs(30);
        std::fputs("err two\n", stderr);
        return 0;
    }
    if (mode == "env") {
        const char* path = std::getenv("PATH");
        const char* delight = std::getenv("DELIGHT");
        std::printf("PATH=%s\nDELIGHT=%s\n", path ? path : "", delight ? delight : "");
        return 0;
    }
    if (mode == "partial" && argc >= 4) {
        const std::string output = argv[argc - 1];
        if (std::FILE* f = std::fopen((output + ".temp.part" + std::to_string(getpid())).c_str(), "w")) {
            std::fputs("half a texture", f);
            std::fclose(f);
        }
        appendLine(argv[2], std::to_string(getpid()) + "\n");
        for (;;)
            pause();
    }
    if (mode == "record" && argc >= 6) {
        const char* log = argv[2];
        const long ms = std::atol(argv[3]);
        const std::string code = argv[4];
        const char* output = argv[argc - 1];
        const std::string tail = " " + std::to_string(getpid()) + " " + output + "\n";
        appendLine(log, "start " + std::to_string(nowNs()) + tail);
        sleepMs(ms);
        if (code != "0-nofile") {
            if (std::FILE* f = std::fopen(output, "w")) {
                std::fputs("texture\n", f);
                std::fclose(f);
            }
        }
        appendLine(log, "end " + std::to_string(nowNs()) + tail);
        return code == "0-nofile" ? 0 : std::atoi(code.c_str());
    }
    std::fprintf(stderr, "faketool: unknown mode \"%s\"\n", mode.c_str());
    return 2;
}
