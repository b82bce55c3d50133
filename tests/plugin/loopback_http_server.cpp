#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

LoopbackHttpServer::LoopbackHttpServer(Handler h) : handler(std::move(h))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname below reads back which one it
    // chose.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFd, 16) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    // The worker starts last, so serve never runs before listenFd and port are set.
    worker = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    // The join comes before any close, because serve may still be polling listenFd and is the only
    // writer of stalledFds.
    worker.join();
    for (const int fd : stalledFds)
        ::close(fd);
    ::close(listenFd);
}

std::string LoopbackHttpServer::baseAddress() const { return "http://127.0.0.1:" + std::to_string(port); }

std::vector<std::string> LoopbackHttpServer::requestedPaths() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return paths;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> guard(mutex);
    return arrived.wait_for(guard, limit, [&] { return paths.size() >= count; });
}

void LoopbackHttpServer::serve()
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            if (stopping)
                return;
        }
        pollfd waiting{listenFd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            handleConnection(fd);
    }
}

void LoopbackHttpServer::handleConnection(int fd)
{
    const timeval sendLimit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    std::string request;
    char buffer[2048];
    // Reading stops at the blank line that ends the headers, at 16384 bytes, after 5 s of silence,
    // or when the peer closes; a body is never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 5000) <= 0)
            break;
        const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(count));
    }
    // "GET <target> HTTP/1.1"
    const std::size_t start = request.find(' ');
    const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    // A request without two spaces, for example one cut short by the timeout, still reaches the
    // handler and is recorded, with an empty path.
    const std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    const Response response = handler(path);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        paths.push_back(path);
    }
    arrived.notify_all();
    if (response.stall) {
        stalledFds.push_back(fd);
        return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " Reply\r\nContent-Type: application/json\r\n"
                        + "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n"
                        + response.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t count = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break;
        sent += static_cast<std::size_t>(count);
    }
    ::close(fd);
}
