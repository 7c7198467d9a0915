/*
 * Performs blocking HTTP GET and POST requests with libcurl, one new easy handle for each request.
 * Both parse the address, create the handle, apply the shared options and run the transfer; GET
 * passes the body to a sink chunk by chunk, POST collects it in the response. A Transfer on the
 * caller's stack links the request to curl's callbacks, which record when data arrived, enforce
 * size and time limits, and leave an Error there when they stop the transfer. That Error takes
 * precedence over curl's own result code.
 */
#include "common/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

// The public root list, compiled in from Debian's ca-certificates bundle.
extern const unsigned char sorrelvane_root_certificates[];
extern const size_t sorrelvane_root_certificates_size;

namespace sorrelvane::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// curl_global_init is not safe to race with other threads' first use.
void init_curl_once() {
  // The initialisation of a function-local static runs once, and threads arriving meanwhile wait
  // for it to finish.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

// Whole seconds are written as such, the rest in milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// What one transfer needs in curl's callbacks.
struct Transfer {
  explicit Transfer(const Options& options) : options(options) {}

  // Held by reference, so the options must outlive the transfer.
  const Options& options;
  // Exactly one of sink and body is set before the transfer runs: sink by get, body by post.
  // on_body tries body first and otherwise dereferences sink.
  const BodySink* sink = nullptr;
  std::string* body = nullptr;
  Clock::time_point started = Clock::now();
  // Empty until the first header line arrives; it decides whether the response deadline or the
  // silence deadline applies.
  std::optional<Clock::time_point> answer_began;
  uint64_t body_bytes = 0;
  bool started_on_https = false;
  // Initialised from started, so it has to be declared after it.
  Clock::time_point last_data = started;  // the last header or body bytes
  std::optional<Error> failure;  // set by a callback that stopped the transfer
  // curl writes its detailed message here during the transfer, so the Transfer must stay in place
  // until curl is done with it.
  char curl_error[CURL_ERROR_SIZE] = {};
};

size_t on_header(char*, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_data = Clock::now();
  if (!transfer.answer_began) transfer.answer_began = transfer.last_data;
  // Any other count would make curl abort the transfer.
  return size * count;
}

// Returning anything but the chunk's size makes curl stop with a write error, so the failing paths
// store their reason in failure and return 0.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_data = Clock::now();
  std::string_view chunk(data, size * count);
  transfer.body_bytes += chunk.size();
  const uint64_t limit = transfer.options.max_body_bytes;
  // Checked before the chunk is handed on, so nothing past the limit is delivered: with a limit of
  // 100 and 60 bytes received, a chunk of 50 makes 110 and is refused whole. A limit of 0 means
  // none.
  if (limit > 0 && transfer.body_bytes > limit) {
    transfer.failure = make_error("answer larger than " + std::to_string(limit) + " bytes", ErrorKind::TooLarge);
    return 0;
  }
  if (transfer.body) {
    // Nothing may unwind through curl: an answer too large to hold ends the transfer.
    try {
      transfer.body->append(chunk);
    } catch (const std::bad_alloc&) {
      transfer.failure = make_error("answer too large", ErrorKind::TooLarge);
      return 0;
    }
    return chunk.size();
  }
  if (auto written = (*transfer.sink)(chunk); !written) {
    transfer.failure = written.error();
    return 0;
  }
  return chunk.size();
}

// Called by curl at least once a second; enforces the deadlines curl has no
// option for. Silence is measured from the last bytes that arrived, so a slow
// transfer that keeps moving never times out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto& options = transfer.options;
  const auto now = Clock::now();
  // Another thread can set this flag to end the transfer; it is noticed at the next progress call.
  // A non-zero return makes curl abort.
  if (options.stop && options.stop->load()) {
    transfer.failure = make_error("stopped");
    return 1;
  }
  if (options.total_timeout.count() > 0 && now - transfer.started > options.total_timeout) {
    transfer.failure = make_error("no whole answer within " + duration_text(options.total_timeout), ErrorKind::Timeout);
    return 1;
  }
  // Counted from the start of the transfer, so name lookup, connecting and sending the request all
  // use up this time.
  if (!transfer.answer_began && now - transfer.started > options.response_timeout) {
    transfer.failure = make_error("no answer within " + duration_text(options.response_timeout), ErrorKind::Timeout);
    return 1;
  }
  // Applies only once the answer has begun; before that the response deadline covers the wait. A
  // timeout of 0 turns it off.
  if (transfer.answer_began && options.silence_timeout.count() > 0 &&
      now - transfer.last_data > options.silence_timeout) {
    transfer.failure = make_error("no data for " + duration_text(options.silence_timeout), ErrorKind::Timeout);
    return 1;
  }
  return 0;
}

// The string curl hands out belongs to the caller and must be released with curl_free, hence the
// copy.
std::string url_scheme(CURLU* url) {
  char* scheme = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  std::string text(scheme);
  curl_free(scheme);
  return text;
}

// curl reads only the lower-case http_proxy, because CGI servers put a
// client's "Proxy:" header into HTTP_PROXY. Outside CGI the upper-case form is
// the user's own and is honoured, as other HTTP clients do.
std::optional<std::string> upper_case_http_proxy(CURLU* url) {
  const char* upper = std::getenv("HTTP_PROXY");
  // A lower-case http_proxy wins even when it is empty, and REQUEST_METHOD is the sign of a CGI
  // environment. For https addresses curl's own proxy lookup is left to work.
  if (url_scheme(url) != "http" || std::getenv("http_proxy") || std::getenv("REQUEST_METHOD") || !upper || !*upper) {
    return std::nullopt;
  }
  return std::string(upper);
}

// Trailing line ends are removed and inner ones become spaces, so "a\nb\n" turns into "a b" and
// fits a one-line diagnostic.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

Result<Url> parse_url(const std::string& text) {
  Url url(curl_url());
  if (!url) return make_error("out of memory");
  // No scheme guessing: an address without one is not an address.
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return make_error(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  return url;
}

// curl keeps pointers to url and transfer rather than copies, so both must stay alive and unmoved
// until the transfer is over.
void set_common_options(CURL* easy, CURLU* url, Transfer& transfer) {
  const Options& options = transfer.options;
  curl_easy_setopt(easy, CURLOPT_CURLU, url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // What went out over https (a transcript) must never be re-sent, nor an
  // answer taken, in clear text.
  transfer.started_on_https = url_scheme(url) == "https";
  // Redirects have their own protocol list: a request begun on https may only move to https, while
  // one begun on http may move to either.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, transfer.started_on_https ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.curl_error);

  curl_blob roots{const_cast<char*>(options.trusted_roots.data()), options.trusted_roots.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
  // Clears curl's default certificate file and folder, so that they do not add authorities to the
  // roots given above.
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name, in addition to the chain check above.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);

  // curl copies the string, so the local proxy value may go out of scope here.
  if (auto proxy = upper_case_http_proxy(url)) curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.response_timeout.count()));
  if (options.total_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Progress calls are off by default; without this on_progress would never run, and neither the
  // stop flag nor the silence deadline would work.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

ErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return ErrorKind::Unavailable;
    case CURLE_FILESIZE_EXCEEDED: return ErrorKind::TooLarge;
    default: return ErrorKind::Other;
  }
}

// A stopping callback leaves curl with only a generic abort or write error, so the stored failure
// is returned first. Otherwise curl's detailed message is used, or the standard text for the code
// when the buffer is empty.
Result<void> perform(CURL* easy, Transfer& transfer) {
  CURLcode rc = curl_easy_perform(easy);
  if (rc == CURLE_OK) return {};
  if (transfer.failure) return *transfer.failure;
  // The first address was https, which is allowed, so this code points to a redirect that left
  // https.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && transfer.started_on_https) {
    return make_error("redirect from https to another scheme refused");
  }
  return make_error(transfer.curl_error[0] ? one_line(transfer.curl_error) : curl_easy_strerror(rc), kind_of(rc));
}

Result<Easy> new_easy() {
  init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) return make_error("cannot create an HTTP client");
  return easy;
}

}  // namespace

// A view into the compiled-in array, not a copy; it stays valid for the whole run.
std::string_view builtin_roots() {
  return {reinterpret_cast<const char*>(sorrelvane_root_certificates), sorrelvane_root_certificates_size};
}

Result<void> get(const std::string& url_text, const Options& options, const BodySink& sink) {
  auto url = parse_url(url_text);
  if (!url) return url.error();
  auto easy = new_easy();
  if (!easy) return easy.error();
  CURL* handle = easy.value().get();
  Transfer transfer(options);
  transfer.sink = &sink;
  set_common_options(handle, url.value().get(), transfer);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // Turns a status of 400 or above into a failed transfer, so an error page never reaches the sink
  // as if it were the wanted data.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(BODY_CHUNK_BYTES));
  return perform(handle, transfer);
}

// Unlike get, this does not fail on an HTTP error status: the caller receives status and body and
// has to check the status.
Result<Response> post(const std::string& url_text, std::string_view content_type, std::string_view body,
                      const Options& options) {
  auto url = parse_url(url_text);
  if (!url) return url.error();
  auto easy = new_easy();
  if (!easy) return easy.error();
  CURL* handle = easy.value().get();
  Response response;
  Transfer transfer(options);
  transfer.body = &response.body;
  set_common_options(handle, url.value().get(), transfer);

  const std::string content_type_header = "Content-Type: " + std::string(content_type);
  HeaderList headers(curl_slist_append(nullptr, content_type_header.c_str()));
  if (!headers) return make_error("out of memory");
  // Without this curl would hold large bodies back for a "100 Continue".
  curl_slist_append(headers.get(), "Expect:");
  const std::string authorization = "Authorization: Bearer " + options.bearer_token;
  if (!options.bearer_token.empty()) curl_slist_append(headers.get(), authorization.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // curl does not copy the body, so it must live until perform returns. The explicit size below is
  // needed because a string_view need not end in a zero byte and may contain some.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  if (auto done = perform(handle, transfer); !done) return done.error();
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace sorrelvane::http
