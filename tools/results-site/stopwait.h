#pragma once

// The requests to stop the site (SIGINT and SIGTERM; on Windows Ctrl-C, Ctrl-Break and the
// console closed), caught from the start, before any thread, so that only wait() receives them.
// Each system's own source lies behind it.
class StopWait
{
public:
    StopWait();
    StopWait(const StopWait &) = delete;
    StopWait &operator=(const StopWait &) = delete;

    // Returns once a stop is asked or end() is called.
    void wait();
    // From another thread: ends the wait as a stop request would.
    void end();
};
