// Plays tdlmake for the bake tests: appends its arguments as one line to the
// file $FAKE_BAKE_LOG, sleeps $FAKE_BAKE_SLEEP milliseconds, then copies the
// image $FAKE_BAKE_IMAGE to its last argument (the output).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <time.h>

int main(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += std::string(i > 1 ? " " : "") + argv[i];
    if (const char* log = std::getenv("FAKE_BAKE_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    if (const char* sleep = std::getenv("FAKE_BAKE_SLEEP")) {
        const long ms = std::atol(sleep);
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, nullptr);
    }
    const char* image = std::getenv("FAKE_BAKE_IMAGE");
    if (!image || argc < 2)
        return 0;
    FILE* in = std::fopen(image, "rb");
    FILE* out = std::fopen(argv[argc - 1], "wb");
    if (!in || !out)
        return 1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        std::fwrite(buffer, 1, n, out);
    std::fclose(in);
    std::fclose(out);
    return 0;
}
