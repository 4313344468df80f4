// A fake database server on loopback for the tests of what the programs give away: it speaks just
// enough of the PostgreSQL protocol to be asked for a connection (the answer to the TLS request,
// TLS itself with a certificate of the test's when given, the start-up message), then asks for the
// password in the clear or as an MD5 hash and records whatever the client sends back. It lets no
// one in: after the answer it sends an error and closes the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// A certificate authority and a server certificate it signed for "localhost" (and no other name),
// and a second authority that signed nothing of it, made with openssl in a new temporary folder.
struct TestCertificates {
    std::filesystem::path dir;
    std::string error;  // why they could not be made; empty when they were

    std::filesystem::path ca() const { return dir / "ca.crt"; }
    std::filesystem::path otherCa() const { return dir / "other-ca.crt"; }
    std::filesystem::path serverCert() const { return dir / "server.crt"; }
    std::filesystem::path serverKey() const { return dir / "server.key"; }

    static TestCertificates make();
};

class FakePgServer {
public:
    enum class Ask { Cleartext, Md5 };
    struct Tls {
        std::string certificate, key;  // PEM files; both empty: the TLS request is answered "N"
    };

    // What one client connection did.
    struct Conversation {
        bool tls = false;       // the link was encrypted
        std::string user;       // from the start-up message
        bool asked = false;     // the password request was sent
        bool answered = false;  // a password message came back
        std::string answer;     // its contents: the password (cleartext) or "md5" and the hash
    };

    // Listens on 127.0.0.1, on a port the system chooses. error() says why when it cannot.
    FakePgServer(Ask ask, const Tls& tls = {});
    ~FakePgServer();
    FakePgServer(const FakePgServer&) = delete;
    FakePgServer& operator=(const FakePgServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string port() const { return std::to_string(port_); }

    // Waits until `count` connections have ended (or the time is up); the conversations so far.
    std::vector<Conversation> waitFor(size_t count, std::chrono::milliseconds timeout);

private:
    void serve();
    Conversation talk(int fd);

    Ask ask_;
    Tls tls_;
    void* ssl_ = nullptr;  // the SSL_CTX of the TLS link
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Conversation> conversations_;
    std::thread thread_;
};

}  // namespace testutil
