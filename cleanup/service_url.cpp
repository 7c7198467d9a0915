/*
 * Takes an http or https address apart by hand and refuses one that is not a plain service
 * address. host_of does the parsing for the three public functions, so they agree on what counts
 * as the host. Nothing is looked up or connected to: the answers depend on the text alone, and no
 * state is kept between calls.
 */
#include "cleanup/service_url.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace sorrelvane {
namespace {

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// ":1" to ":65535".
bool is_port(std::string_view text) {
  // Six characters hold the colon and five digits, so stoul sees at most 99999 and cannot
  // overflow; ":0" and ":65536" fail the range test below.
  if (text.size() < 2 || text.size() > 6 || text[0] != ':' || !all_digits(text.substr(1))) return false;
  const unsigned long number = std::stoul(std::string(text.substr(1)));
  return number >= 1 && number <= 65535;
}

// 127.0.0.0/8 written as four numbers.
bool is_loopback_ipv4(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (size_t start = 0; start <= host.size(); ++parts) {
    const size_t end = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, end - start);
    if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    start = end + 1;
  }
  return parts == 4;
}

// The host of an http or https URL ("[::1]" keeps its brackets), or the
// reason it is not a service address.
Result<std::string> host_of(std::string_view url) {
  // Read as unsigned, bytes above 0x7F pass this test; as negative chars they would count as
  // control characters.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; }))
    return make_error("the address has spaces or control characters");
  const std::string lower = lower_case(url);
  const size_t scheme_end = lower.starts_with("http://") ? 7 : lower.starts_with("https://") ? 8 : 0;
  if (!scheme_end) return make_error("the address must begin with http:// or https://");
  if (url.find_first_of("?#") != std::string_view::npos) return make_error("the address may not have a query or fragment");
  // Without a path, find gives npos and the subtraction is still a huge count, which substr cuts
  // to the end of the text.
  const std::string_view authority = url.substr(scheme_end, url.find('/', scheme_end) - scheme_end);
  if (authority.find('@') != std::string_view::npos) return make_error("the address may not hold a user name");
  // An IPv6 host holds colons itself, so its end is the bracket. A missing "]" makes npos + 1 wrap
  // to 0; a missing port leaves npos, which takes the whole authority as host.
  const size_t host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return make_error("the address has an unclosed [");
  const std::string_view host = authority.substr(0, host_end);
  if (host.empty() || host == "[]") return make_error("the address has no host");
  const std::string_view port = host_end < authority.size() ? authority.substr(host_end) : "";
  if (!port.empty() && !is_port(port)) return make_error("the address has a bad port");
  return lower_case(host);
}

}  // namespace

Result<std::string> service_url_host(std::string_view url) { return host_of(url); }

Result<std::string> checked_service_url(std::string_view url) {
  if (url.empty()) return std::string();
  if (!is_valid_utf8(url)) return make_error("the address is not valid text");
  if (auto host = host_of(url); !host) return host.error();
  std::string_view base = url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

bool is_loopback_url(std::string_view url) {
  auto host = host_of(url);
  // An address that does not parse, the empty one included, counts as not loopback.
  if (!host) return false;
  const std::string& name = host.value();
  return name == "localhost" || name == "[::1]" || is_loopback_ipv4(name);
}

}  // namespace sorrelvane
