// Test helpers: the real sorrelvane-cleanup started as a child on a free
// loopback port, with its own home folder, and plain HTTP exchanges with it
// written byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"

namespace sorrelvane {

// A connected socket to 127.0.0.1:port, closed when dropped.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the server closes, or what came within the limit.
  std::string receive_all(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::string received;
    auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd watched{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }
  bool closed_by_server() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers, lower case
  std::string body;
  std::string header(const std::string& lower_name) const {
    size_t at = head.find("\r\n" + lower_name + ":");
    if (at == std::string::npos) return {};
    size_t start = head.find_first_not_of(' ', at + lower_name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

inline HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer answer;
  size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.head = raw.substr(0, end);
  // Values keep their case; names are compared in lower case.
  for (size_t line = answer.head.find("\r\n"); line != std::string::npos; line = answer.head.find("\r\n", line + 2)) {
    for (size_t i = line + 2; i < answer.head.size() && answer.head[i] != ':'; ++i) {
      answer.head[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer.head[i])));
    }
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

inline HttpAnswer http_exchange(int port, const std::string& request,
                                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  Connection connection(port);
  connection.send(request);
  return parse_answer(connection.receive_all(limit));
}

// A request with Host 127.0.0.1:port unless the headers give another one
// ("Host: " in them), and a Content-Length when there is a body.
inline std::string http_request(int port, const std::string& method, const std::string& path,
                                const std::string& headers = "", const std::optional<std::string>& body = {}) {
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  if (headers.find("Host: ") == std::string::npos) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += headers;
  if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  return request + "\r\n" + body.value_or("");
}

inline std::string clean_request(int port, const std::string& body, const std::string& headers = "") {
  return http_request(port, "POST", "/api/clean", "Content-Type: application/json\r\n" + headers, body);
}

// sorrelvane-cleanup with the given options and --listen 127.0.0.1:0 (unless
// given), traced, in a fresh home folder.
class RunningService {
 public:
  explicit RunningService(std::vector<std::string> options, bool wait_ready = true)
      : child_(arguments(std::move(options)), environment(home_.path()), home_.path() / "output") {
    if (!wait_ready) return;
    // std::regex is avoided: GCC 12 warns inside it under the sanitizers.
    const std::string ready = "listening on http://127.0.0.1:";
    eventually([&] {
      const std::string output = child_.output();
      const size_t at = output.find(ready);
      if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
      port_ = std::stoi(output.substr(at + ready.size()));
      return true;
    });
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& home() const { return home_.path(); }
  ChildProcess& process() { return child_; }

 private:
  static std::vector<std::string> arguments(std::vector<std::string> options) {
    std::vector<std::string> argv = {SERVICE_PROGRAM};
    if (std::find(options.begin(), options.end(), "--listen") == options.end()) {
      argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
    }
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
  static std::map<std::string, std::optional<std::string>> environment(const std::filesystem::path& home) {
    return {{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"SORRELVANE_TRACE", "1"}};
  }

  TempDir home_{"sorrelvane-service-"};
  ChildProcess child_;
  int port_ = 0;
};

// A file only this user can read, as the service wants its secrets.
inline std::filesystem::path write_secret(const std::filesystem::path& path, const std::string& text,
                                          std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write) {
  write_text_file(path, text);
  std::filesystem::permissions(path, perms);
  return path;
}

}  // namespace sorrelvane
