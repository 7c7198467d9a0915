// sorrelvane-cleanup: the optional cleanup service. Rewrites dictated text
// with the built-in rules and, when one is set up, a language model (here,
// or behind an OpenAI-compatible endpoint), for the desktop program's
// cleanup client.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/diagnostics.h"
#include "service/http_front.h"
#include "service/options.h"
#include "service/secret_file.h"

using namespace sorrelvane;
using namespace sorrelvane::service;

namespace {

constexpr int EXIT_FAILED = 1, EXIT_USAGE = 2;

int fail(const std::string& message, int exit_code) {
  report(message);
  return exit_code;
}

// The settings file with the command line's options laid over it.
Result<std::pair<SettingsFile, Settings>> load_settings(const CommandLine& line) {
  auto file = load_settings_file(line.settings_file.empty() ? default_settings_path() : line.settings_file);
  if (!file) return file.error();
  auto from_file = apply_settings(Settings{}, file.value().document);
  if (!from_file) return from_file.error();
  auto settings = apply_settings(from_file.value(), line.overrides);
  if (!settings) return with_prefix("option: ", settings.error());
  return std::pair{std::move(file.value()), std::move(settings.value())};
}

// The bearer token, required when other machines can reach the service.
Result<std::string> load_token(const CommandLine& line, const ListenAddress& address) {
  if (line.token_file.empty()) {
    if (is_loopback_host(address.host)) return std::string();
    return make_error("--listen " + line.listen + " is reachable from other machines: give --token-file FILE too");
  }
  auto token = read_secret_file(line.token_file);
  if (!token) return with_prefix("token file ", token.error());
  return token;
}

// Stops the server on SIGTERM or SIGINT, which every thread blocks.
std::thread stop_on_signal(HttpFront& front, const sigset_t& signals) {
  return std::thread([&front, signals] {
    int received = 0;
    sigwait(&signals, &received);
    front.stop();
  });
}

int run(const CommandLine& line, const sigset_t& signals) {
  auto address = parse_listen_address(line.listen);
  if (!address) return fail(address.error().message, EXIT_USAGE);
  auto token = load_token(line, address.value());
  if (!token) return fail(token.error().message, EXIT_FAILED);
  auto settings = load_settings(line);
  if (!settings) return fail(settings.error().message, EXIT_FAILED);
  auto service = CleanupService::create(std::move(settings.value().first), std::move(settings.value().second));
  if (!service) return fail(service.error().message, EXIT_FAILED);

  HttpFront front(*service.value());
  auto port = front.bind(address.value());
  if (!port) return fail(port.error().message, EXIT_FAILED);
  front.set_policy(make_access_policy(accepted_host_names({address.value().host, port.value()}), token.value()));
  std::thread stopper = stop_on_signal(front, signals);

  std::printf("listening on http://%s\n", host_and_port(address.value().host, port.value()).c_str());
  std::fflush(stdout);
  const bool served = front.serve();
  if (!served) ::kill(::getpid(), SIGTERM);  // wakes the stopper
  stopper.join();
  if (!served) return fail("the listening socket failed", EXIT_FAILED);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (std::find_if(arguments.begin(), arguments.end(), [](const auto& a) { return a == "--help" || a == "-h"; }) !=
      arguments.end()) {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
    return 0;
  }
  auto line = parse_command_line(arguments);
  if (!line) return fail(line.error().message, EXIT_USAGE);

  // Blocked before any thread starts, so every thread inherits the mask and
  // only the stopper receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return run(line.value(), signals);
}
