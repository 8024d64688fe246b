#pragma once

#include <QString>

#include <curl/curl.h>

// The libcurl functions the delivery uses. Where the system allows it, the library is loaded at
// the first request rather than with the program: until then, as while it waits for its scoring
// server, the process maps neither it nor the TLS, directory and other libraries it brings, a few
// MiB of memory.
struct CurlLibrary
{
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_strerror) easyStrerror;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
    decltype(&curl_multi_init) multiInit;
    decltype(&curl_multi_cleanup) multiCleanup;
    decltype(&curl_multi_setopt) multiSetopt;
    decltype(&curl_multi_add_handle) multiAddHandle;
    decltype(&curl_multi_remove_handle) multiRemoveHandle;
    decltype(&curl_multi_socket_action) multiSocketAction;
    decltype(&curl_multi_info_read) multiInfoRead;

    // Loads and initialises the library once; false, with the reason, when it cannot be.
    static bool load(QString *error);
};

// After a successful CurlLibrary::load().
const CurlLibrary &curl();
