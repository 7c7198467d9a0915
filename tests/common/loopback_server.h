// Test helper: an HTTP server on 127.0.0.1 whose every answer is written by
// the test itself, byte by byte and with pauses where a test needs them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorrelvane {

// One thread accepts connections and starts a worker for each, which reads a single request,
// records it, runs the handler and closes. Handlers can therefore run at the same time, and state
// they share needs its own locking. mutex_ guards stopping_, workers_ and requests_.
class LoopbackServer {
 public:
  class Connection {
   public:
    Connection(int fd, LoopbackServer& server) : fd_(fd), server_(server) {}
    // False once the peer has gone.
    bool send(std::string_view bytes) {
      while (!bytes.empty()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer into
        // an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    }
    // Sleeps, but wakes early when the server is being torn down; false then.
    bool pause(std::chrono::milliseconds duration) { return server_.wait_unless_stopping(duration); }
    // Ends the connection with a reset instead of an orderly close.
    void reset() {
      // Lingering for zero seconds makes close() drop unsent data and send a reset. That happens
      // in serve(), after the handler has returned.
      linger abort{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      reset_ = true;
    }
    bool was_reset() const { return reset_; }

   private:
    // Borrowed: serve() closes it.
    int fd_;
    LoopbackServer& server_;
    bool reset_ = false;
  };

  // Called once per request with the whole request (head and body).
  using Handler = std::function<void(const std::string& request, Connection& connection)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 16);
    // The port was left at 0, so the kernel chose a free one; it is read back before the acceptor
    // starts and never changes afterwards, so url() and port() need no lock.
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The order matters: stopping_ wakes paused handlers, and the shutdown makes a blocked accept4
  // fail. Once the acceptor is joined nothing adds to workers_, so they can be joined without the
  // lock, which they may still need themselves.
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listen_fd_);
  }

  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  uint16_t port() const { return port_; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A complete answer with the given status line and body.
  static std::string answer(std::string_view status, std::string_view body,
                            std::string_view content_type = "application/json") {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(content_type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(body);
  }

 private:
  void accept_loop() {
    while (true) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      // A connection accepted during teardown gets no worker.
      if (stopping_) {
        ::close(fd);
        return;
      }
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string request = read_request(fd);
    {
      // Recorded before the handler runs, so a client that has its answer can already find the
      // request in requests(). A connection that sent nothing adds an empty string.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Connection connection(fd, *this);
    if (!request.empty()) handler_(request, connection);
    // Skipped after reset(), as an orderly end of output would reach the peer first.
    if (!connection.was_reset()) ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  static std::string read_request(int fd) {
    std::string request;
    char buffer[4096];
    size_t body_start = std::string::npos;
    size_t content_length = 0;
    // Runs until head and body are complete. With the blank line at 60 and a content length of 5,
    // body_start is 64 and reading stops at 69 bytes. If the peer closes early, the part received
    // is returned.
    while (body_start == std::string::npos || request.size() < body_start + content_length) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      if (body_start == std::string::npos) {
        // Searches everything read so far, since the separator may be split between two reads.
        size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        body_start = end + 4;
        content_length = header_number(request.substr(0, end), "content-length:");
      }
    }
    return request;
  }

  // Header names ignore case, so the head is lowered first. An absent header counts as 0, meaning
  // no body; stoul skips the space after the colon and stops at the line's end.
  static size_t header_number(std::string head, std::string_view lower_name) {
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = head.find(lower_name);
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + lower_name.size()));
  }

  bool wait_unless_stopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, so the result is true only if the full duration
    // passed without a teardown.
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
  }

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

// The body of a raw HTTP request.
inline std::string request_body(const std::string& request) {
  size_t at = request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : request.substr(at + 4);
}

}  // namespace sorrelvane
