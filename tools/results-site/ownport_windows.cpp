#include "ownport.h"

#include <httplib.h>

// The library's default takes the port exclusively (SO_EXCLUSIVEADDRUSE).
void keepPortToItself(httplib::Server &) {}
