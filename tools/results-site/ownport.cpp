#include "ownport.h"

#include <httplib.h>

#include <sys/socket.h>

// The library's default would also allow a second server on the same port (SO_REUSEPORT).
void keepPortToItself(httplib::Server &server)
{
    server.set_socket_options([](int socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
}
