#pragma once

namespace httplib {
class Server;
}

// The server's port stays its own: no second server may listen on it. Each system's own source
// lies behind it.
void keepPortToItself(httplib::Server &server);
