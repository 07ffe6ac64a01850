// Stands in for the game client in the updater's end-to-end tests: appends one record of
// its start to the file named by QOR_STANDIN_RECORD: "start", its working folder, its own
// size, then one line per argument, then "end".
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* record = std::getenv("QOR_STANDIN_RECORD");
    if (!record)
        return 2;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return 3;
    struct stat self;
    const long long size = ::stat("/proc/self/exe", &self) == 0 ? static_cast<long long>(self.st_size) : -1;
    FILE* out = std::fopen(record, "a");
    if (!out)
        return 4;
    std::fprintf(out, "start\n%s\n%lld\n", cwd, size);
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fprintf(out, "end\n");
    std::fclose(out);
    return 0;
}
