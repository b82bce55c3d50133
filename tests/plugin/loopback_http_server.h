// A small HTTP server on 127.0.0.1 for tests of the version check: it
// answers each GET from a handler, or holds the connection open without a
// word until it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        // Keep the connection open and never answer.
        bool stall = false;
    };
    using Handler = std::function<Response(const std::string& path)>;

    // Listens on an ephemeral port of 127.0.0.1; throws std::runtime_error
    // when it cannot.
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();

    // "http://127.0.0.1:<port>"
    std::string baseAddress() const;
    // The request targets received so far, in order.
    std::vector<std::string> requestedPaths() const;
    // Waits until at least count requests have arrived; false when limit
    // passes first (a guard against hangs, not a timing check).
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    void serve();
    void handleConnection(int fd);

    Handler handler;
    int listenFd = -1;
    int port = 0;
    std::vector<int> stalledFds;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::string> paths;
    bool stopping = false;
    std::thread worker;
};
