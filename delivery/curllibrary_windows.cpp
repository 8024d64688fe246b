#include "curllibrary.h"

#include <mutex>

// The installer ships libcurl's DLL beside the program, which links to it: the system maps it
// with the program, so there is nothing to load later.
namespace {

const CurlLibrary library{
    curl_easy_init,           curl_easy_cleanup,    curl_easy_setopt,      curl_easy_getinfo,
    curl_easy_strerror,       curl_slist_append,    curl_slist_free_all,   curl_multi_init,
    curl_multi_cleanup,       curl_multi_setopt,    curl_multi_add_handle, curl_multi_remove_handle,
    curl_multi_socket_action, curl_multi_info_read,
};

bool initialised = false;

} // namespace

bool CurlLibrary::load(QString *error)
{
    static std::once_flag once;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!initialised)
        *error = QStringLiteral("curl_global_init failed");
    return initialised;
}

const CurlLibrary &curl()
{
    return library;
}
