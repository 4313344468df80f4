#include "fake_pg_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "run_program.h"
#include "test_files.h"

namespace testutil {

namespace {

constexpr uint32_t kSslRequest = 80877103;
constexpr uint32_t kGssRequest = 80877104;
constexpr uint32_t kProtocol3 = 196608;
constexpr uint32_t kAuthCleartext = 3;
constexpr uint32_t kAuthMd5 = 5;
// A client that has not answered in this time has nothing more to say.
constexpr int kReadSeconds = 10;

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The connection, plain or through TLS.
struct Link {
    int fd;
    SSL* ssl = nullptr;

    bool read(void* buffer, size_t n) {
        auto* p = static_cast<unsigned char*>(buffer);
        while (n > 0) {
            const int got = ssl ? SSL_read(ssl, p, static_cast<int>(n)) : static_cast<int>(::read(fd, p, n));
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    bool write(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const int put = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                                : static_cast<int>(::write(fd, data.data() + done, data.size() - done));
            if (put <= 0) return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }
    // A start-up packet (length, then the rest); its code and body.
    bool startup(uint32_t* code, std::string* body) {
        unsigned char head[8];
        if (!read(head, sizeof head)) return false;
        const uint32_t length = be32(head);
        if (length < 8 || length > 10000) return false;
        *code = be32(head + 4);
        body->assign(length - 8, '\0');
        return body->empty() || read(body->data(), body->size());
    }
};

}  // namespace

TestCertificates TestCertificates::make() {
    TestCertificates c;
    c.dir = makeTempDir("fakesrv-tls");
    writeFile(c.dir / "server.ext", "subjectAltName=DNS:localhost\n");
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Orbdesk Test CA", "-keyout",
         "ca.key", "-out", "ca.crt"},
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Another CA", "-keyout",
         "other-ca.key", "-out", "other-ca.crt"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key", "-out",
         "server.csr"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
         "-extfile", "server.ext", "-out", "server.crt"},
    };
    for (const auto& step : steps) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec openssl \"$@\"", c.dir.string()};
        argv.insert(argv.end(), step.begin(), step.end());
        const ProgramRun run = runProgram(argv, c.dir);
        if (run.status != 0) {
            c.error = "openssl " + step[0] + ": " + run.err;
            break;
        }
    }
    return c;
}

FakePgServer::FakePgServer(Ask ask, const Tls& tls) : ask_(ask), tls_(tls) {
    if (!tls_.certificate.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls_.certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls_.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            error_ = "the test certificate cannot be used";
            if (ctx) SSL_CTX_free(ctx);
            return;
        }
        ssl_ = ctx;
    }
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        pipe(stopPipe_) != 0) {
        error_ = std::string("cannot listen on loopback: ") + std::strerror(errno);
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakePgServer::~FakePgServer() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) close(fd);
    if (ssl_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_));
}

std::vector<FakePgServer::Conversation> FakePgServer::waitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return conversations_.size() >= count; });
    return conversations_;
}

void FakePgServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        timeval wait{kReadSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        Conversation c = talk(fd);
        close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        conversations_.push_back(std::move(c));
        changed_.notify_all();
    }
}

FakePgServer::Conversation FakePgServer::talk(int fd) {
    Conversation c;
    Link link{fd};
    struct SslEnd {
        Link& link;
        ~SslEnd() {
            if (link.ssl) {
                SSL_shutdown(link.ssl);
                SSL_free(link.ssl);
            }
        }
    } sslEnd{link};
    uint32_t code = 0;
    std::string body;
    // The requests for an encrypted link come before the start-up message, each answered with
    // one byte: "S" (TLS follows) or "N".
    for (;;) {
        if (!link.startup(&code, &body)) return c;
        if (code == kSslRequest && ssl_ && !c.tls) {
            if (!link.write("S")) return c;
            link.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_));
            SSL_set_fd(link.ssl, fd);
            if (SSL_accept(link.ssl) != 1) {
                ERR_clear_error();
                return c;
            }
            c.tls = true;
            continue;
        }
        if (code == kSslRequest || code == kGssRequest) {
            if (!link.write("N")) return c;
            continue;
        }
        break;
    }
    if (code != kProtocol3) return c;
    // The start-up message's parameters: name, value, ..., each ended by a NUL.
    for (size_t at = 0; at < body.size() && body[at] != '\0';) {
        const std::string name = body.c_str() + at;
        at += name.size() + 1;
        if (at >= body.size()) break;
        const std::string value = body.c_str() + at;
        at += value.size() + 1;
        if (name == "user") c.user = value;
    }
    std::string request = "R";
    if (ask_ == Ask::Cleartext) {
        put32(request, 8);
        put32(request, kAuthCleartext);
    } else {
        put32(request, 12);
        put32(request, kAuthMd5);
        request += "salt";
    }
    if (!link.write(request)) return c;
    c.asked = true;
    unsigned char head[5];
    if (!link.read(head, sizeof head) || head[0] != 'p') return c;
    const uint32_t length = be32(head + 1);
    if (length < 4 || length > 10000) return c;
    std::string answer(length - 4, '\0');
    if (!answer.empty() && !link.read(answer.data(), answer.size())) return c;
    if (!answer.empty() && answer.back() == '\0') answer.pop_back();
    c.answered = true;
    c.answer = answer;
    // Nobody is let in.
    std::string fields =
        std::string("SFATAL") + '\0' + "C28P01" + '\0' + "Mpassword authentication failed" + '\0' + '\0';
    std::string error = "E";
    put32(error, static_cast<uint32_t>(4 + fields.size()));
    link.write(error + fields);
    return c;
}

}  // namespace testutil
