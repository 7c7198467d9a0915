/*
 * Runs each accepted socket through a stream with its own time limits and then closes it in a way
 * that lets the answer arrive. process_and_close_socket wraps the socket in a DeadlineStream, has
 * httplib parse and answer one request through it, and passes the socket to close_after_answer,
 * which closes it. Reads share one deadline fixed at construction and go through a small buffer,
 * while a write has only its own wait limit.
 */
#include "service/bounded_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace sorrelvane::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The numeric flags avoid a name lookup, which could block. On failure ip and port keep what the
// caller put in them.
void address_text(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// A socket read until a fixed time, each wait also cut at the pause limit.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, const ConnectionLimits& limits)
      : fd_(fd), read_deadline_(Clock::now() + limits.whole_request), limits_(limits) {}

  bool is_readable() const override { return wait_for(POLLIN, read_wait()); }
  bool is_writable() const override { return wait_for(POLLOUT, limits_.write); }

  // Refills the buffer only once it is used up, so a caller asking for single bytes does not cost
  // a poll and a recv each time. It may return fewer bytes than asked; -1 means a timeout or an
  // error, 0 that the client has closed.
  ssize_t read(char* into, size_t size) override {
    if (next_ == end_) {
      if (!is_readable()) return -1;
      ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return n;
      next_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t count = std::min(size, end_ - next_);
    std::memcpy(into, buffer_.data() + next_, count);
    next_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* from, size_t size) override {
    if (!is_writable()) return -1;
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
    // which by default ends the process.
    return ::send(fd_, from, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // With the default limits, 2 s after the start 8000 ms are left and the pause cuts the wait to
  // 3000; after 9.5 s it is 500. The lower bound matters because poll takes a negative timeout as
  // no limit.
  milliseconds read_wait() const {
    auto left = std::chrono::duration_cast<milliseconds>(read_deadline_ - Clock::now());
    return std::clamp(left, milliseconds(0), limits_.pause);
  }

  void address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (query(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, length, ip, port);
  }

  bool wait_for(short events, milliseconds limit) const {
    pollfd watched{fd_, events, 0};
    int ready;
    do {
      ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    // A hang-up or error counts as ready, so that the recv or send that follows reports it instead
    // of a timeout.
    return ready > 0 && (watched.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  int fd_;
  Clock::time_point read_deadline_;
  ConnectionLimits limits_;
  std::array<char, 4096> buffer_{};
  // The unread bytes are those from next_ up to end_; equal values mean an empty buffer.
  size_t next_ = 0, end_ = 0;
};

// Stops sending, then reads and drops what the client still sends (for a
// little while): closing with unread bytes would reset the connection and
// could lose the answer, a refusal sent before the body most of all.
void close_after_answer(int sock) {
  ::shutdown(sock, SHUT_WR);
  constexpr size_t MAX_DRAINED_BYTES = 1024 * 1024;
  auto until = Clock::now() + milliseconds(1000);
  std::array<char, 4096> dropped{};
  for (size_t drained = 0; drained < MAX_DRAINED_BYTES;) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    pollfd watched{sock, POLLIN, 0};
    // The time left is tested before poll sees it, so a negative value never turns into an endless
    // wait.
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(sock, dropped.data(), dropped.size(), 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(sock);
}

}  // namespace

bool BoundedServer::process_and_close_socket(socket_t sock) {
  bool answered;
  {
    DeadlineStream stream(sock, limits_);
    bool closed_by_client = false;
    // The socket is closed below whether this returns true or false.
    answered = process_request(stream, /*close_connection=*/true, closed_by_client, nullptr);
  }
  close_after_answer(sock);
  return answered;
}

}  // namespace sorrelvane::service
