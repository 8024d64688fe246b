// Preloaded into a program under test, keeps for each file of the folder KESTRO_TEST_CUT_FOLDER
// the image a power cut would leave of it: at each fsync or fdatasync of the file, a copy of its
// bytes goes to the folder KESTRO_TEST_CUT_SHADOW under the same name. What was written to a file
// after its last sync is missing from its copy, and a file never synced has none; the test puts
// the copies in place of the files once it has killed the program.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two threads may sync one file: the copy of the later must not be replaced by the earlier one's.
std::mutex copying;

std::string resolvedFolder()
{
    const char *folder = std::getenv("KESTRO_TEST_CUT_FOLDER");
    char resolved[PATH_MAX];
    return folder && realpath(folder, resolved) ? std::string(resolved) : std::string();
}

// The name of the file of the watched folder the descriptor is open on, else an empty string.
std::string watchedName(int descriptor)
{
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink == 0)
        return std::string();
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t size = readlink(link.c_str(), path, sizeof path - 1);
    if (size <= 0)
        return std::string();
    path[size] = '\0';
    const std::string file(path);
    const std::string folder = resolvedFolder();
    const size_t slash = file.rfind('/');
    if (folder.empty() || slash != folder.size() || file.compare(0, slash, folder) != 0)
        return std::string();
    return file.substr(slash + 1);
}

bool copyAll(int from, int to)
{
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = write(to, buffer + written, size_t(got - written));
            if (put < 0 && errno != EINTR)
                return false;
            written += put > 0 ? put : 0;
        }
        at += got;
    }
}

// Read through the descriptor itself where it allows: closing another descriptor of a file would
// drop the process's locks on it. Those opened for writing only are of files nobody locks.
void keepImage(int descriptor, const std::string &name)
{
    const char *shadow = std::getenv("KESTRO_TEST_CUT_SHADOW");
    if (!shadow)
        return;
    const std::lock_guard<std::mutex> lock(copying);
    const bool readable = (fcntl(descriptor, F_GETFL) & O_ACCMODE) != O_WRONLY;
    const int from = readable ? descriptor
                              : open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
                                     O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return;
    // Renamed once whole, so that a kill during the copy leaves the last image.
    const std::string image = std::string(shadow) + '/' + name;
    const std::string part = image + ".part";
    const int to = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool copied = to >= 0 && copyAll(from, to);
    if (to >= 0)
        close(to);
    if (copied)
        rename(part.c_str(), image.c_str());
    if (!readable)
        close(from);
}

int synced(int descriptor, const char *name)
{
    using Sync = int (*)(int);
    const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, name));
    const int error = errno;
    const std::string file = watchedName(descriptor);
    if (!file.empty())
        keepImage(descriptor, file);
    errno = error;
    return real(descriptor);
}

} // namespace

extern "C" int fdatasync(int descriptor)
{
    return synced(descriptor, "fdatasync");
}

extern "C" int fsync(int descriptor)
{
    return synced(descriptor, "fsync");
}
