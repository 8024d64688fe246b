#include "curllibrary.h"

#include <dlfcn.h>
#include <mutex>

namespace {

CurlLibrary library;
bool loaded = false;
QString loadError;

template <typename Function> bool resolve(void *handle, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(::dlsym(handle, name));
    return *function != nullptr;
}

bool loadOnce()
{
    void *handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loadError = QString::fromLocal8Bit(::dlerror());
        return false;
    }
    decltype(&curl_global_init) globalInit = nullptr;
    const bool resolved = resolve(handle, "curl_global_init", &globalInit) &&
                          resolve(handle, "curl_easy_init", &library.easyInit) &&
                          resolve(handle, "curl_easy_cleanup", &library.easyCleanup) &&
                          resolve(handle, "curl_easy_setopt", &library.easySetopt) &&
                          resolve(handle, "curl_easy_getinfo", &library.easyGetinfo) &&
                          resolve(handle, "curl_easy_strerror", &library.easyStrerror) &&
                          resolve(handle, "curl_slist_append", &library.slistAppend) &&
                          resolve(handle, "curl_slist_free_all", &library.slistFreeAll) &&
                          resolve(handle, "curl_multi_init", &library.multiInit) &&
                          resolve(handle, "curl_multi_cleanup", &library.multiCleanup) &&
                          resolve(handle, "curl_multi_setopt", &library.multiSetopt) &&
                          resolve(handle, "curl_multi_add_handle", &library.multiAddHandle) &&
                          resolve(handle, "curl_multi_remove_handle", &library.multiRemoveHandle) &&
                          resolve(handle, "curl_multi_socket_action", &library.multiSocketAction) &&
                          resolve(handle, "curl_multi_info_read", &library.multiInfoRead);
    if (!resolved) {
        loadError = QString::fromLocal8Bit(::dlerror());
        return false;
    }
    // Kept loaded to the end: the handles made with it live until then.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loadError = QStringLiteral("curl_global_init failed");
        return false;
    }
    return true;
}

} // namespace

bool CurlLibrary::load(QString *error)
{
    static std::once_flag once;
    std::call_once(once, [] { loaded = loadOnce(); });
    if (!loaded)
        *error = loadError;
    return loaded;
}

const CurlLibrary &curl()
{
    return library;
}
