// Waits on a server connection's socket with a deadline, watching the quit signal. Internal to
// the server engine (table/pgsql).
#pragma once

#include <libpq-fe.h>

#include <chrono>

namespace rt::table::pgsql {

// What ended a wait on the socket.
enum class Wait { Ready, TimedOut, Quit };

class Deadline {
public:
    explicit Deadline(int ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    int leftMs() const;
    // A quit signal leaves the wait kQuitGraceMs more at most: an answer already on its way
    // (the last writes of a program that ends) still arrives from a working server.
    void shortenForQuit();
    bool quit() const { return quit_; }

private:
    std::chrono::steady_clock::time_point end_;
    bool quit_ = false;
};

// Waits until the socket of `conn` is ready for `events`, the deadline passes or a quit signal's
// grace has run out.
Wait waitSocket(PGconn* conn, short events, Deadline& deadline);

// Sends what libpq holds for the server. Ready with *ok false when the socket failed; anything
// but Ready when the wait ran out.
Wait flushWithin(PGconn* conn, Deadline& deadline, bool* ok);

// Reads until a result is there to take (or the connection broke); anything but Ready when the
// wait ran out.
Wait awaitResult(PGconn* conn, Deadline& deadline);

}  // namespace rt::table::pgsql
