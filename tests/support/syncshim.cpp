// Preloaded into a program under test, stands in for its disk's syncs of one file, the one whose
// name ends with KESTRO_TEST_SYNC_FILE: each is held KESTRO_TEST_SYNC_DELAY_MS milliseconds, fails
// with EIO while the file KESTRO_TEST_SYNC_REFUSE exists, and is written to KESTRO_TEST_SYNC_LOG
// as a line "START END ok|failed", both in milliseconds of the monotonic clock.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

long long monotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

bool watched(int descriptor)
{
    const char *suffix = std::getenv("KESTRO_TEST_SYNC_FILE");
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t size = readlink(link.c_str(), path, sizeof path - 1);
    if (!suffix || size <= 0)
        return false;
    path[size] = '\0';
    const size_t length = std::strlen(suffix);
    return size_t(size) >= length && std::strcmp(path + size - length, suffix) == 0;
}

int held(int descriptor, const char *name)
{
    using Sync = int (*)(int);
    const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, name));
    if (!watched(descriptor))
        return real(descriptor);
    const long long start = monotonicMs();
    if (const char *delay = std::getenv("KESTRO_TEST_SYNC_DELAY_MS"))
        usleep(useconds_t(std::atoi(delay)) * 1000);
    const char *refuse = std::getenv("KESTRO_TEST_SYNC_REFUSE");
    const bool refused = refuse && access(refuse, F_OK) == 0;
    const int result = refused ? -1 : real(descriptor);
    const int error = refused ? EIO : errno;
    if (const char *log = std::getenv("KESTRO_TEST_SYNC_LOG")) {
        if (std::FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%lld %lld %s\n", start, monotonicMs(),
                         result == 0 ? "ok" : "failed");
            std::fclose(file);
        }
    }
    errno = error;
    return result;
}

} // namespace

extern "C" int fdatasync(int descriptor)
{
    return held(descriptor, "fdatasync");
}

extern "C" int fsync(int descriptor)
{
    return held(descriptor, "fsync");
}
