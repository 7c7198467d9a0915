// The model store's download and first-use rules. No model is ever loaded
// successfully in this program, so the process-wide context stays empty and
// every test sees a first use.
#include "speech/model_store.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include "common/sha256.h"
#include "speech/model_file.h"

#include "tests/common/eventually.h"
#include "tests/common/loopback_server.h"
#include "dictation/page_events.h"
#include "tests/common/recording_events.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"
#include "tests/common/tls_server.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pattern of 100,000 bytes that repeats only after 251 of them: 0, 31, 62 and so on, with byte 9
// being 279 % 251 = 28. It contains zero bytes, so it has to travel as a string with a length. A
// block that is lost, doubled or shifted by less than a period changes the content and fails the
// comparisons below.
const std::string MODEL_BYTES = [] {
  std::string bytes;
  for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>(i * 31 % 251);
  return bytes;
}();

// The length is passed in apart from the body, so a test can announce one size and send another.
std::string ok_head(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// A source pinned to MODEL_BYTES unless told otherwise.
ModelSource source_for(const std::string& url, std::chrono::seconds silence = 2s,
                       const std::string& pinned_body = MODEL_BYTES) {
  // Starts from the real default source, so whatever is not overwritten here stays as the program
  // would use it.
  ModelSource source = default_model_source();
  source.url = url;
  // The pin comes from `pinned_body`, not from what the server sends. A test makes the two
  // disagree by serving something else.
  source.pin = {pinned_body.size(), sha256_hex(pinned_body)};
  // Both limits get the same value, so one number bounds a stall before the answer as well as one
  // inside the body.
  source.http.response_timeout = silence;
  source.http.silence_timeout = silence;
  return source;
}

// Gives each test a new home folder and the two paths a download touches. `home` must stay
// declared first, because the initialisers of the two paths read it.
class DownloadTest : public testing::Test {
 protected:
  TempHome home;
  fs::path model = home.path() / "models" / "ggml-base.en.bin";
  // This must be the name the store itself derives from `model`: `.bin` replaced by `.download`.
  // Under another name the checks that no such file exists would pass without proving anything.
  fs::path download = home.path() / "models" / "ggml-base.en.download";
  // The folder is made beforehand because some tests put a leftover file or a link there before
  // download_model() runs.
  void SetUp() override { fs::create_directories(model.parent_path()); }
};

TEST_F(DownloadTest, RenamesTheCompleteBodyIntoPlace) {
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ASSERT_TRUE(download_model(model, source_for(server.url("/ggml-base.en.bin"))));
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
  EXPECT_FALSE(fs::exists(download));
  auto requests = server.requests();
  // ASSERT rather than EXPECT, since the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /ggml-base.en.bin HTTP/1.1");
}

TEST_F(DownloadTest, UnderAUmaskOf000TheModelAndItsFoldersAreTheUsersAlone) {
  // With a umask of 0 the system takes no permission bits away, so the 0600 and 0700 checked below
  // can only come from the modes the store asks for.
  ScopedUmask open_mask(0);
  // Not the fixture's `model`, whose folder SetUp() has already made under the ordinary umask.
  // This path lies in the data folder, which model_file_path() creates while the open umask is in
  // force.
  auto path = model_file_path();
  ASSERT_TRUE(path);
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ASSERT_TRUE(download_model(path.value(), source_for(server.url())));
  EXPECT_EQ(mode_of(path.value()), 0600u);
  EXPECT_EQ(mode_of(path.value().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path.value().parent_path().parent_path()), 0700u);
}

TEST_F(DownloadTest, FollowsRedirects) {
  LoopbackServer server([](const std::string& request, LoopbackServer::Connection& c) {
    // The space after the path makes this match `/moved` exactly. The relative Location resolves
    // against the same server, so the second request is `GET /file` and takes the other branch.
    if (request.starts_with("GET /moved ")) {
      c.send("HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
    }
  });
  ASSERT_TRUE(download_model(model, source_for(server.url("/moved"))));
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
}

TEST_F(DownloadTest, OverwritesALeftoverDownloadFile) {
  // Longer than the model on purpose: if the store wrote over the 300,000 bytes without emptying
  // the file first, 200,000 of them would remain behind the new body.
  write_text_file(download, std::string(300'000, 'x'));
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ASSERT_TRUE(download_model(model, source_for(server.url())));
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
}

// A process of its own that downloads into `model` once told the address:
// forked before the test's server starts its threads.
class DownloadingProcess {
 public:
  // Forks at once, and the child then blocks on the pipe until start() sends the address. After a
  // fork only the calling thread exists in the child, so a lock held by a server thread at that
  // moment would stay locked there for good. That is why the objects are constructed before the
  // server.
  explicit DownloadingProcess(const fs::path& model) {
    if (::pipe(address_pipe_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(address_pipe_[1]);
      std::string url;
      char c;
      // Up to the newline: the other process holds this pipe's far end too.
      while (::read(address_pipe_[0], &c, 1) == 1 && c != '\n') url += c;
      // The child has its own copy of MODEL_BYTES from the fork, so it computes the same pin as
      // the test would.
      auto done = download_model(model, source_for(url));
      if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
      // _Exit keeps the child from running on into the rest of the test, and skips the exit
      // handlers and static destructors it inherited from the test process.
      std::_Exit(done ? 0 : 1);
    }
    ::close(address_pipe_[0]);
  }
  // Call once: it closes the write end after the line. The newline is what tells the child that
  // the address is complete.
  void start(const std::string& url) {
    const std::string line = url + "\n";
    EXPECT_EQ(::write(address_pipe_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(address_pipe_[1]);
  }
  // Blocks until the child ends and reaps it, so it gives a meaningful answer only once. A child
  // killed by a signal counts as failed, since WIFEXITED is then false.
  bool succeeded() {
    int status = 0;
    return ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int address_pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST_F(DownloadTest, TwoProcessesAtOnceInstallOneVerifiedModel) {
  // Both children must exist before the next line starts the server.
  DownloadingProcess first(model), second(model);
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()));
    // 20 pieces of 5,000 bytes with 20 ms after each make the body last about 400 ms, long enough
    // for the second process to arrive while the first is still downloading.
    const size_t piece = MODEL_BYTES.size() / 20;
    for (size_t at = 0; at < MODEL_BYTES.size(); at += piece)
      if (!c.send(MODEL_BYTES.substr(at, piece)) || !c.pause(20ms)) return;
  });
  first.start(server.url());
  second.start(server.url());
  EXPECT_TRUE(first.succeeded());
  EXPECT_TRUE(second.succeeded());
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
  EXPECT_FALSE(fs::exists(download));
  // The one that waited found the other's verified model and fetched nothing.
  EXPECT_EQ(server.requests().size(), 1u);
}

// In a child of its own: once stopped, the process downloads nothing more.
TEST_F(DownloadTest, StopEndsADownloadInFlightAndRemovesItsFile) {
  // The block runs in a child process. It exits with 0 whether the checks hold or not, so the
  // verdict is carried by the text on stderr, which has to match "stopped cleanly".
  EXPECT_EXIT(
      {
        LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
          // Sends 50,000 bytes and then goes quiet, which holds the download at a known size. The
          // 60 s limits given to source_for() outlast this 30 s pause, so it is the stop and not a
          // timeout that ends the download.
          c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, MODEL_BYTES.size() / 2));
          c.pause(30s);
        });
        auto result = std::async(std::launch::async, [&] { return download_model(model, source_for(server.url(), 60s)); });
        eventually([&] {
          // The overload with an error code does not throw while the file is still missing. It
          // returns the largest possible value, which differs from 50,000, so the wait goes on.
          std::error_code ec;
          return fs::file_size(download, ec) == MODEL_BYTES.size() / 2;
        });
        const bool ended = stop_model_downloads(5s);
        auto stopped = result.get();
        const bool clean = ended && !stopped && !fs::exists(download) && !fs::exists(model);
        const bool later_refused = !download_model(model, source_for(server.url()));
        std::fprintf(stderr, "%s\n", clean && later_refused ? "stopped cleanly" : "left something behind");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "stopped cleanly");
}

// `sorrelvane transcribe` interrupted while it fetches the model: the
// download file goes, and the process ends by the signal.
TEST_F(DownloadTest, AnInterruptRemovesTheDownloadFileAndEndsAsTheSignalWould) {
  // The handler is installed inside the child, so the test process keeps its own. After
  // download_model() returns, the long sleep leaves time for the signal to end the process;
  // reaching _Exit(0) would fail the KilledBySignal check.
  EXPECT_EXIT(
      {
        stop_model_downloads_on_signals();
        LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
          c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, MODEL_BYTES.size() / 2));
          c.pause(30s);
        });
        std::thread([&] {
          // The signal is sent only once half the body is on disk, so there is a download file to
          // remove. The thread is detached because the process dies without ever joining it.
          eventually([&] {
            std::error_code ec;
            return fs::file_size(download, ec) == MODEL_BYTES.size() / 2;
          });
          ::kill(::getpid(), SIGINT);
        }).detach();
        (void)download_model(model, source_for(server.url(), 60s));
        std::this_thread::sleep_for(30s);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  // Checked from the test process, after the child is gone: a process killed by a signal cannot
  // report on its own folder.
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(model));
}

class ErrorStatusTest : public DownloadTest, public testing::WithParamInterface<const char*> {};

TEST_P(ErrorStatusTest, FailsAndCreatesNoDownloadFile) {
  // Copied into a string that the handler captures by value, so the server's thread does not
  // depend on this function's locals.
  const std::string status = GetParam();
  LoopbackServer server([status](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer(status, "<html>not here</html>", "text/html"));
  });
  auto result = download_model(model, source_for(server.url()));
  ASSERT_FALSE(result);
  // The first three characters are the code, "404" or "503", and the message must name it.
  EXPECT_NE(result.error().message.find(status.substr(0, 3)), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(model));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorStatusTest, testing::Values("404 Not Found", "503 Service Unavailable"));

TEST_F(DownloadTest, ModelAppearsOnlyOnceTheBodyIsComplete) {
  // Two one-shot signals fix the order: the server announces the first half, the test looks at the
  // disk, and only then does the server send the rest. A promise can be set only once, so the
  // handler must run for a single request.
  std::promise<void> half_sent, checked;
  LoopbackServer server([&](const std::string&, LoopbackServer::Connection& c) {
    const size_t half = MODEL_BYTES.size() / 2;
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, half));
    half_sent.set_value();
    // The download's 2 s silence limit is running while the server waits here, so nothing slow
    // belongs between the two halves.
    checked.get_future().wait();
    c.send(MODEL_BYTES.substr(half));
  });
  // Needs a thread of its own, because the download cannot finish before this function releases
  // the server. A deferred launch would not start until get(), and the wait on the next line would
  // never end.
  auto result = std::async(std::launch::async, [&] { return download_model(model, source_for(server.url())); });
  half_sent.get_future().wait();
  // The first half is on its way into the download file; the model is not there.
  std::error_code ec;
  // Bytes that were sent are not yet bytes on disk, so this polls for up to 500 × 10 ms = 5 s.
  // Running out is not an error here; the check after the loop reports it.
  for (int i = 0; i < 500 && fs::file_size(download, ec) != MODEL_BYTES.size() / 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fs::file_size(download, ec), MODEL_BYTES.size() / 2);
  EXPECT_FALSE(fs::exists(model));
  EXPECT_TRUE(fs::exists(download));
  // Has to come before get(). The other way round the server would keep waiting and the download
  // would fail at its silence limit.
  checked.set_value();
  ASSERT_TRUE(result.get());
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
}

// Broken or hostile answers: only the exact pinned body becomes the model,
// nothing is left behind, and the next attempt downloads again.
struct BadAnswer {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // or underscores.
  const char* name;
  // Runs on the server's thread and writes the whole raw answer, head included, so a case can
  // break any part of it.
  std::function<void(LoopbackServer::Connection&)> serve;
  std::string reason;  // part of the error
};

// Without a length the end of the body is simply the close of the connection, so HTTP itself
// cannot tell a short body. Only the pinned size can.
const std::string HEAD_WITHOUT_LENGTH = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// Flips the lowest bit of the middle byte: in MODEL_BYTES, byte 50,000 goes from 75 to 74. The
// size stays right, so only the hash can catch it.
std::string one_byte_changed(std::string bytes) {
  bytes[bytes.size() / 2] ^= 1;
  return bytes;
}

class BadAnswerTest : public DownloadTest, public testing::WithParamInterface<BadAnswer> {};

TEST_P(BadAnswerTest, IsRemovedAndTheNextAttemptDownloadsAgain) {
  LoopbackServer bad([](const std::string&, LoopbackServer::Connection& c) { GetParam().serve(c); });
  auto result = download_model(model, source_for(bad.url()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("model download: ")) << result.error().message;
  EXPECT_NE(result.error().message.find(GetParam().reason), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(model));
  EXPECT_FALSE(fs::exists(download));

  // A second server for the same paths: whatever the failed attempt left in memory or on disk must
  // not stop a good answer from being installed.
  LoopbackServer good([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ASSERT_TRUE(download_model(model, source_for(good.url())));
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
}

// The reasons show which check catches a case. With a Content-Length of 1,000 the client stops
// reading there, so it reports the same short body as an early close. With 100,500 announced and
// 100,000 sent, the transfer fails as closed although the pinned bytes did arrive. The sign-in
// page is exactly 20 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    testing::Values(
        BadAnswer{"EarlyCloseWithoutLength",
                  [](auto& c) { c.send(HEAD_WITHOUT_LENGTH + MODEL_BYTES.substr(0, 1000)); },
                  "body of 1000 bytes, expected 100000"},
        BadAnswer{"ContentLengthShorterThanTheBody", [](auto& c) { c.send(ok_head(1000) + MODEL_BYTES); },
                  "body of 1000 bytes"},
        BadAnswer{"ContentLengthLongerThanTheBody",
                  [](auto& c) { c.send(ok_head(MODEL_BYTES.size() + 500) + MODEL_BYTES); }, "closed"},
        BadAnswer{"BodyLongerThanPinned",
                  [](auto& c) { c.send(ok_head(2 * MODEL_BYTES.size()) + MODEL_BYTES + MODEL_BYTES); },
                  "body longer than the expected 100000 bytes"},
        BadAnswer{"Empty200", [](auto& c) { c.send(ok_head(0)); }, "body of 0 bytes"},
        BadAnswer{"Html200",
                  [](auto& c) { c.send(LoopbackServer::answer("200 OK", "<html>sign in</html>", "text/html")); },
                  "body of 20 bytes"},
        BadAnswer{"WrongHash",
                  [](auto& c) { c.send(ok_head(MODEL_BYTES.size()) + one_byte_changed(MODEL_BYTES)); },
                  "does not match the pinned " + sha256_hex(MODEL_BYTES)},
        BadAnswer{"ResetMidBody",
                  [](auto& c) {
                    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, 5000));
                    // Gives the first 5,000 bytes time to be read, so that the reset lands inside
                    // the body. A reset can otherwise discard data the client has not yet picked
                    // up.
                    c.pause(200ms);
                    c.reset();
                  },
                  "reset"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, FullDiskLeavesNothingBehind) {
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  // A file-size limit below the model's size fails the write as a full disk would.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG,
  // whose text is the "File too large" expected below.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, to 50,000 bytes. The hard limit is kept, since an unprivileged
  // process could not raise it again afterwards.
  rlimit small{MODEL_BYTES.size() / 2, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = download_model(model, source_for(server.url()));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the handler belong to the whole process, so both are restored before the first
  // ASSERT, which could leave the function early.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(download.string() + ": File too large"), std::string::npos)
      << result.error().message;
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(model));
}

TEST_F(DownloadTest, LinkInPlaceOfTheDownloadFileIsNotFollowed) {
  const fs::path victim = home.path() / "victim";
  write_text_file(victim, "keep me");
  // Had the store opened this path through the link, the model would land in the victim file, and
  // the rename would then install the link itself as the model. The checks at the end cover both.
  fs::create_symlink(victim, download);
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ASSERT_TRUE(download_model(model, source_for(server.url())));
  EXPECT_EQ(read_text_file(victim), "keep me");
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
  EXPECT_FALSE(fs::is_symlink(model));
}

TEST_F(DownloadTest, UnpinnedSourceIsNeverFetched) {
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ModelSource source = source_for(server.url());
  // The server would serve a perfectly good body. The refusal therefore rests on the empty pin
  // alone, and it comes before any request is made.
  source.pin = {};
  auto result = download_model(model, source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "model download: no pinned size and SHA-256 for " + server.url());
  EXPECT_TRUE(server.requests().empty());
}

// Sources from source_for() have their pin replaced, so the tests using them would not notice a
// default without one.
TEST(DefaultSourceTest, IsPinned) { EXPECT_TRUE(default_model_source().pin.pinned()); }

// The server goes quiet for much longer than the shortened 2 s silence limit,
// before its answer or in the middle of the body.
class SilenceTest : public DownloadTest, public testing::WithParamInterface<bool> {};

TEST_P(SilenceTest, SilenceLongerThanTheLimitFails) {
  const bool answer_first = GetParam();
  LoopbackServer server([answer_first](const std::string&, LoopbackServer::Connection& c) {
    if (answer_first) c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, 5000));
    // Three times set the outcome: the limit is 2 s, the bound checked below 30 s and this pause
    // 60 s. If the limit did not work, the download would hang until the server let go and miss
    // the bound.
    c.pause(60s);
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = download_model(model, source_for(server.url()));
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_FALSE(fs::exists(model));
}

INSTANTIATE_TEST_SUITE_P(Stalls, SilenceTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InTheBody" : "BeforeTheAnswer"; });

// A body that keeps moving may take far longer than the silence limit, even
// at less than a byte a second.
struct Trickle {
  const char* name;
  // Comes before each piece. It must stay below the 2 s silence limit while all the pauses
  // together exceed it: 25 × 250 ms = 6.25 s, and 3 × 1.2 s = 3.6 s.
  std::chrono::milliseconds pause;
  size_t pieces;
  size_t body_bytes;
};

class TrickleTest : public DownloadTest, public testing::WithParamInterface<Trickle> {};

TEST_P(TrickleTest, SteadyTrickleDoesNotTimeOut) {
  const Trickle trickle = GetParam();
  const std::string body = MODEL_BYTES.substr(0, trickle.body_bytes);
  LoopbackServer server([&](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(body.size()));
    // Must not come out as zero, or the loop would never advance, so a case needs at least as many
    // bytes as pieces. The two cases give 4,000 bytes and 1 byte.
    const size_t piece = body.size() / trickle.pieces;
    for (size_t at = 0; at < body.size(); at += piece) {
      if (!c.pause(trickle.pause) || !c.send(body.substr(at, piece))) return;
    }
  });
  auto result = download_model(model, source_for(server.url(), 2s, body));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_text_file(model), body);
}

INSTANTIATE_TEST_SUITE_P(Paces, TrickleTest,
                         testing::Values(Trickle{"Steady", 250ms, 25, MODEL_BYTES.size()},
                                         Trickle{"UnderAByteASecond", 1200ms, 3, 3}),
                         [](const auto& info) { return info.param.name; });

// An HTTPS server whose certificate is self-signed: refused against the
// built-in roots, even when OpenSSL's own trust variables name it.
class TlsTest : public DownloadTest {
 protected:
  // One server for the suite, made before its first test and deleted after its last. The static
  // helpers below dereference the pointer, so they work only in between.
  static void SetUpTestSuite() { server_ = new TlsServer; }
  static void TearDownTestSuite() { delete server_; }
  static std::string file(const char* name) { return server_->file(name); }
  static std::string url() { return server_->url("/ggml-base.en.bin"); }
  static std::string certificate() { return server_->certificate(); }
  static ModelSource trusting_source(const std::string& url) {
    // Static, so the certificate text stays in place for as long as a returned source may refer to
    // it. The first call fixes it, which is fine because the server is the same for the whole
    // suite.
    static const std::string roots = server_->certificate();
    ModelSource source = source_for(url, 2s, "model served over TLS");
    source.http.trusted_roots = roots;
    return source;
  }

  static inline TlsServer* server_ = nullptr;
};

TEST_F(TlsTest, SelfSignedCertificateIsRefused) {
  ScopedEnv cert_file("SSL_CERT_FILE", file("cert.pem").c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", server_->folder().c_str());
  auto result = download_model(model, source_for(url()));
  ASSERT_FALSE(result);
  // Refused by verification, not for want of a usable root list.
  EXPECT_NE(result.error().message.find("certificate problem"), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(download));
}

TEST(BuiltInRootsTest, HoldTheWholePublicList) {
  const std::string_view roots = http::builtin_roots();
  size_t count = 0;
  // Counts the opening marker of each certificate; the closing one says END and does not match.
  // Continuing at `at + 1` is enough to get past the marker just found.
  for (size_t at = roots.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = roots.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
}

TEST_F(TlsTest, TrustedRootsDecide) {
  const std::string roots = certificate();
  // The counterpart of SelfSignedCertificateIsRefused: the same server is accepted once its
  // certificate is the root list, so the refusal there comes from the roots and not from a broken
  // server.
  ModelSource source = trusting_source(url());
  auto result = download_model(model, source);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_text_file(model), "model served over TLS");
}

// A download that starts on https never continues over plain http.
TEST_F(TlsTest, RedirectToPlainHttpIsRefused) {
  LoopbackServer plain([](const std::string&, LoopbackServer::Connection& c) {
    // 21 is the length of the text. This server would deliver exactly the pinned body, so the size
    // and hash checks could not refuse it; only the change of scheme can.
    c.send(ok_head(21) + "model served over TLS");
  });
  auto result = download_model(model, trusting_source(server_->redirect_url(302, plain.url("/ggml-base.en.bin"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "model download: redirect from https to another scheme refused");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_FALSE(fs::exists(model));
  EXPECT_FALSE(fs::exists(download));
}

TEST_F(TlsTest, RedirectWithinHttpsIsFollowed) {
  auto result = download_model(model, trusting_source(server_->redirect_url(302, url())));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_text_file(model), "model served over TLS");
}

// First use of the shared context, with a server that counts its requests.
class FirstUseTest : public testing::Test {
 protected:
  TempHome home;
  // The pin in first_use() is made from this same 11-byte text, so the download succeeds and the
  // load then fails. That leaves the shared context empty for the next test.
  LoopbackServer server{[](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(11) + "not a model");
  }};
  RecordingEvents sink;
  PageEvents page{sink};
  Result<whisper_context*> first_use() {
    return shared_model_context(page, source_for(server.url(), 2s, "not a model"));
  }
  // The start that errors about the file share. Tests append the exact problem, so the whole
  // message is compared.
  std::string model_error_start() const { return "model file " + model_path_in(home.path()).string() + ": "; }
};

TEST_F(FirstUseTest, AnnouncesTheDownloadOnceBeforeTheRequest) {
  // Records the number of requests at the first event only; once set, the optional is left alone.
  // Had no event come at all it would stay empty, which does not equal 0, so the check below fails
  // in that case too.
  std::optional<size_t> requests_at_emit;
  sink.on_emit = [&] {
    if (!requests_at_emit) requests_at_emit = server.requests().size();
  };
  auto first = first_use();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, model_error_start() + "not a ggml model (bad magic)");
  const auto events = sink.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), std::make_pair(std::string("sv-state"), std::string("\"loading-model\"")));
  EXPECT_EQ(events[1], std::make_pair(std::string("sv-download"), std::string(R"({"received":0,"total":11})")))
      << "the size, before the first byte";
  EXPECT_EQ(events.back(), std::make_pair(std::string("sv-state"), std::string("\"reading-model\"")))
      << "loading, and no transcribing after a load that failed";
  EXPECT_EQ(requests_at_emit, 0u) << "announced before the request";
  EXPECT_EQ(server.requests().size(), 1u);
  // A verified download stays in place even though it cannot be loaded: the pin judges the bytes,
  // the load judges the format.
  EXPECT_EQ(read_text_file(model_path_in(home.path())), "not a model");

  // The file is there now: no second download and no announcement, the same error.
  auto second = first_use();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, first.error().message);
  EXPECT_EQ(sink.events().size(), events.size());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FirstUseTest, FailedDownloadIsReportedAfterTheAnnouncement) {
  // A server of its own, since the fixture's would answer with a body that can be installed.
  LoopbackServer missing([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("404 Not Found", ""));
  });
  auto result = shared_model_context(page, source_for(missing.url()));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("404"), std::string::npos) << result.error().message;
  EXPECT_EQ(result.error().kind, ErrorKind::ModelNotDownloaded);
  // The full list, so a "reading-model" after the failed download would show up as an extra event.
  // The total of 100000 comes from the pin, as nothing was ever received.
  EXPECT_EQ(sink.events(), (std::vector<std::pair<std::string, std::string>>{
                               {"sv-state", "\"loading-model\""},
                               {"sv-download", R"({"received":0,"total":100000})"}}));
  EXPECT_FALSE(fs::exists(model_path_in(home.path())));
}

// The generated test model, made once.
const std::string& test_model_bytes() {
  // Generated on the first call and then kept, so the many damaged variants start from the same
  // bytes without making the model again.
  static const std::string bytes = [] {
    TempDir folder;
    write_test_model(folder.path() / "model.bin");
    return read_text_file(folder.path() / "model.bin");
  }();
  return bytes;
}

// Byte offsets in the test model's layout.
constexpr size_t N_AUDIO_HEAD_AT = 16, N_TEXT_LAYER_AT = 36, FTYPE_AT = 44;
// The magic and 13 four-byte fields take 56 bytes, and the mel filters 80 × 201 floats, which puts
// the vocabulary count at 64,376. This holds for the default test model only; another number of
// mel bands moves it.
constexpr size_t VOCABULARY_AT = 56 + 80 * 201 * 4;
// Finds the name and steps back over the five four-byte fields before it: rank, name length, type
// and two sizes. The result is the offset of the rank, so +4 is the name length and +8 the type.
size_t first_tensor_at() { return test_model_bytes().find("encoder.positional_embedding") - 5 * 4; }

// Works on a copy and replaces four bytes in place, so the file size does not change. The offset
// must leave room for four bytes, as nothing checks it.
std::string with_value_at(size_t offset, uint32_t value) {
  std::string bytes = test_model_bytes();
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

struct DamagedFile {
  const char* name;
  // A function, so the damaged bytes are made when the test runs and not when the table is built.
  std::function<std::string()> contents;
  std::string problem;
};

class DamagedModelFileTest : public FirstUseTest, public testing::WithParamInterface<DamagedFile> {};

// whisper.cpp would crash, abort, allocate gigabytes or spin on these; they
// never reach it. Each attempt fails the same way, and none downloads.
TEST_P(DamagedModelFileTest, IsRefusedWithItsProblemEveryTime) {
  // With a file already there first_use() does not download, so the pin, which this content does
  // not match, plays no part. That is also why no event is expected.
  write_text_file(model_path_in(home.path()), GetParam().contents());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = first_use();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, model_error_start() + GetParam().problem);
    EXPECT_EQ(result.error().kind, ErrorKind::ModelDamaged);
  }
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(server.requests().empty());
}

// Each case breaks one field and expects that field to be named with the value read. Sizes are
// read as unsigned where it matters: 0xFFFFFFFF as the first token's length, right after the
// vocabulary count, is reported as 4294967295 and not as -1.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedModelFileTest,
    testing::Values(
        DamagedFile{"Empty", [] { return std::string(); }, "truncated at byte 0"},
        DamagedFile{"NotAModel", [] { return std::string("<html>rate limited</html>"); },
                    "not a ggml model (bad magic)"},
        DamagedFile{"TruncatedTo47Bytes", [] { return test_model_bytes().substr(0, 47); }, "truncated at byte 47"},
        DamagedFile{"OneByteShort", [] { return test_model_bytes().substr(0, test_model_bytes().size() - 1); },
                    "truncated at byte " + std::to_string(test_model_bytes().size() - 1)},
        DamagedFile{"NoAudioHeads", [] { return with_value_at(N_AUDIO_HEAD_AT, 0); }, "n_audio_head 0 outside 1…20"},
        DamagedFile{"BillionTextLayers", [] { return with_value_at(N_TEXT_LAYER_AT, 1'000'000'000); },
                    "n_text_layer 1000000000 outside 1…32"},
        DamagedFile{"UnknownFtype", [] { return with_value_at(FTYPE_AT, 99); }, "ftype 99 unknown"},
        DamagedFile{"HugeVocabulary", [] { return with_value_at(VOCABULARY_AT, 0x7FFFFFFF); },
                    "vocabulary count 2147483647 outside 1…51864"},
        DamagedFile{"EndlessToken", [] { return with_value_at(VOCABULARY_AT + 4, 0xFFFFFFFF); },
                    "token 0 is 4294967295 bytes long"},
        DamagedFile{"ThousandDimensions", [] { return with_value_at(first_tensor_at(), 1000); },
                    "tensor of rank 1000"},
        DamagedFile{"HugeTensorName", [] { return with_value_at(first_tensor_at() + 4, 0x7FFFFFFF); },
                    "tensor name of 2147483647 bytes"},
        DamagedFile{"BadTensorType", [] { return with_value_at(first_tensor_at() + 8, 99); },
                    "tensor 'encoder.positional_embedding' has type 99, expected 0"},
        DamagedFile{"NoTensors", [] { return test_model_bytes().substr(0, first_tensor_at()); }, "no tensors"},
        DamagedFile{"TensorMissing",  // the last one: rank 1, so a 16-byte header before its name
                    [] {
                      const std::string& bytes = test_model_bytes();
                      // Cuts exactly where the last tensor begins, so what remains ends on a
                      // tensor boundary and reads without error. Only a check that the expected
                      // tensors are present can find the gap.
                      return bytes.substr(0, bytes.rfind("decoder.blocks.0.cross_attn.out.bias") - 4 * 4);
                    },
                    "tensor 'decoder.blocks.0.cross_attn.out.bias' missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second number in statm is the resident size in pages; with 4,096-byte pages it is multiplied
// by 4 to give KiB.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(FirstUseTest, RepeatedFailuresKeepMemoryFlat) {
  write_text_file(model_path_in(home.path()), test_model_bytes().substr(0, test_model_bytes().size() / 2));
  (void)first_use();
  // Measured after one failed use, so memory that is allocated once and kept does not count as
  // growth.
  const long before = resident_kib();
  for (int attempt = 0; attempt < 50; ++attempt) ASSERT_FALSE(first_use());
  // 2 MiB over 50 attempts allows about 40 KiB each, so a leaked copy of anything large would
  // exceed it.
  EXPECT_LT(resident_kib() - before, 2048);
}

TEST_F(FirstUseTest, AFailedFileIsReadAgainOnlyOnceItChanges) {
  const fs::path path = model_path_in(home.path());
  // Both versions of the file come from with_value_at() and so have the same size. That leaves the
  // modification time as the only outward sign of a change.
  write_text_file(path, with_value_at(N_AUDIO_HEAD_AT, 0));
  const auto written = fs::last_write_time(path);
  ASSERT_FALSE(first_use());
  // Same size, same time: the earlier verdict stands, the file is not read.
  write_text_file(path, with_value_at(FTYPE_AT, 99));
  // Writing the file gave it a new time, so the old one is put back. The message about the audio
  // heads then proves that the new content was not looked at.
  fs::last_write_time(path, written);
  auto again = first_use();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, model_error_start() + "n_audio_head 0 outside 1…20");
  // A new time: read afresh.
  fs::last_write_time(path, written + std::chrono::seconds(5));
  auto changed = first_use();
  ASSERT_FALSE(changed);
  // Only the ftype is wrong in this version, so this message can come only from reading the new
  // content.
  EXPECT_EQ(changed.error().message, model_error_start() + "ftype 99 unknown");
}

// Set aside, the damaged file stays for a look and the next use downloads
// the model afresh.
TEST_F(FirstUseTest, ADamagedFileSetAsideIsDownloadedAgain) {
  const fs::path path = model_path_in(home.path());
  write_text_file(path, "<html>rate limited</html>");
  ASSERT_FALSE(first_use());
  ASSERT_TRUE(set_aside_damaged_model());
  EXPECT_FALSE(fs::exists(path));
  // The suffix is added to the full name, giving `ggml-base.en.bin.damaged`, so the model's own
  // path is free for the download.
  EXPECT_EQ(read_text_file(fs::path(path.string() + ".damaged")), "<html>rate limited</html>");
  (void)first_use();
  // The single request belongs to the use after the file was set aside; the first one found a file
  // and asked for nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_text_file(path), "not a model");
}

// A FIFO or a folder at the model's path is refused at once, never waited on.
TEST_F(FirstUseTest, ModelThatIsNoRegularFileIsRefused) {
  const fs::path path = model_path_in(home.path());
  fs::create_directories(path.parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // store that simply opened the path would hang this test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto result = first_use();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, model_error_start() + "not a regular file");
}

// Files shaped like the released models pass: the test model, one with
// large-v3's 128 mel bands and multilingual vocabulary, and quantized ones.
class ReleasedShapeTest : public testing::TestWithParam<const char*> {};

TEST_P(ReleasedShapeTest, PassesTheCheck) {
  TempDir folder;
  const fs::path path = folder.path() / "model.bin";
  write_test_model(path, GetParam());
  auto file = InputFile::open(path);
  ASSERT_TRUE(file);
  // Runs the check alone and never hands the file to whisper.cpp, so a valid model does not end up
  // in the context that the first-use tests need empty.
  auto checked = check_model_file(file.value());
  EXPECT_TRUE(checked) << checked.error().message;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReleasedShapeTest,
                         testing::Values("", "--mels 128 --vocab 51866", "--quantize q8_0", "--quantize q5_1"));

TEST(ModelPathTest, LivesInTheDataFolderWhichItCreates) {
  TempHome home;
  auto path = model_file_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path.value(), model_path_in(home.path()));
  EXPECT_TRUE(fs::is_directory(path.value().parent_path()));
}

TEST_F(FirstUseTest, PreloadLoadsOnlyAFileThatIsThereAndNeverDownloads) {
  // preload_model() takes no source and so knows nothing of this test's server. The file that does
  // not appear is what shows that it downloaded nothing; the request count at the end covers
  // first_use().
  preload_model();
  EXPECT_FALSE(fs::exists(model_path_in(home.path())));
  write_text_file(model_path_in(home.path()), "not a model");
  preload_model();  // fails quietly: the first use reports it
  auto result = first_use();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, model_error_start() + "not a ggml model (bad magic)");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ModelCatalogTest, EntriesNameTheirFilesAndBaseEnIsTheDefault) {
  for (const CatalogModel& model : MODEL_CATALOG) {
    EXPECT_EQ(model.file_name, "ggml-" + std::string(model.name) + ".bin");
    EXPECT_EQ(model.name.find("q8_0"), std::string_view::npos) << "q8_0 crashes ggml's AMX code";
  }
  EXPECT_EQ(catalog_model_or_default("small.en").file_name, "ggml-small.en.bin");
  // A name the catalogue does not have falls back to the default instead of failing. The last
  // check shows that the lookup minds upper and lower case.
  EXPECT_EQ(catalog_model_or_default("large-v3").name, "base.en");
  EXPECT_EQ(catalog_model_or_default("").name, "base.en");
  EXPECT_FALSE(find_catalog_model("BASE.EN"));
}

// What a list of models offers: every size in English and multilingual, each
// as published and in q5_1, the flag following the name.
TEST(ModelCatalogTest, EverySizeComesEnglishOnlyAndMultilingual) {
  std::set<std::string> names;
  for (const CatalogModel& model : catalog_models()) {
    names.insert(std::string(model.name));
    EXPECT_EQ(model.multilingual, model.name.find(".en") == std::string_view::npos) << model.name;
  }
  for (const char* size : {"tiny", "base", "small"}) {
    for (const char* kind : {"", ".en"}) {
      for (const char* variant : {"", "-q5_1"}) {
        EXPECT_TRUE(names.count(std::string(size) + kind + variant)) << size << kind << variant;
      }
    }
  }
  // 3 sizes × 2 kinds × 2 variants. As the loop has found those 12 names, this count rules out any
  // other.
  EXPECT_EQ(names.size(), 12u);
}

TEST(ModelCatalogTest, UrlIsTheFileInTheFolderOfTheModelUrl) {
  const CatalogModel tiny = *find_catalog_model("tiny.en-q5_1");
  // Only the part after the last slash is replaced. The second case has no folder between the host
  // and the file, where nothing but that part may change either.
  EXPECT_EQ(catalog_model_url(tiny, "https://host/models/main/ggml-base.en.bin"),
            "https://host/models/main/ggml-tiny.en-q5_1.bin");
  EXPECT_EQ(catalog_model_url(tiny, "https://host/ggml-base.en.bin"), "https://host/ggml-tiny.en-q5_1.bin");
}

TEST(ModelCatalogTest, TheChosenModelNamesTheFileAndTheDownload) {
  TempHome home;
  // The choice holds for the whole process. The path and the source are therefore read first and
  // the default is put back before any ASSERT could leave the test, or later tests would look for
  // the wrong file.
  use_catalog_model(*find_catalog_model("small.en"));
  auto path = model_file_path();
  const ModelSource source = default_model_source();
  use_catalog_model(*find_catalog_model(DEFAULT_MODEL));
  ASSERT_TRUE(path);
  EXPECT_EQ(path.value(), home.path() / ".local/share/Sorrelvane/models/ggml-small.en.bin");
  EXPECT_TRUE(source.url.ends_with("/ggml-small.en.bin")) << source.url;
  EXPECT_EQ(source.pin.size, 487614201u);
  EXPECT_EQ(source.pin.sha256, "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d");
  EXPECT_TRUE(default_model_source().url.ends_with("/ggml-base.en.bin"));
}

// Every model the setting can name is downloaded only against a pin of its
// own: the default one the build's, the others their published ones.
TEST(ModelCatalogTest, EveryModelHasAPinOfItsOwn) {
  std::set<std::string> digests;
  for (const CatalogModel& model : MODEL_CATALOG) {
    const ModelPin pin = catalog_model_source(model).pin;
    EXPECT_TRUE(pin.pinned()) << model.name;
    // insert() reports false for a digest already seen, which would mean that two models share one
    // pin.
    EXPECT_TRUE(digests.insert(pin.sha256).second) << model.name;
    if (model.name != DEFAULT_MODEL) {
      EXPECT_EQ(pin.size, model.size) << model.name;
      EXPECT_EQ(pin.sha256, model.sha256) << model.name;
    }
  }
}

TEST(ModelCatalogTest, DownloadIsVerifiedAgainstTheChosenModelsPin) {
  TempHome home;
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  use_catalog_model(*find_catalog_model("tiny.en"));
  ModelSource source = default_model_source();
  auto path = model_file_path();
  use_catalog_model(*find_catalog_model(DEFAULT_MODEL));
  ASSERT_TRUE(path);
  // Only the address changes, so the source keeps the pin it got while tiny.en was chosen,
  // although the default model is in force again by the time of the download.
  source.url = server.url("/ggml-tiny.en.bin");
  auto result = download_model(path.value(), source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "model download: body of 100000 bytes, expected 77704715");
  EXPECT_FALSE(fs::exists(path.value()));
}

TEST(ModelPathTest, PathThatIsNotUtf8CannotBeLoaded) {
  TempHome home;
  // The byte 0xFF never occurs in UTF-8, while Linux accepts it in a file name, so the folder can
  // exist although its path is not valid text.
  const fs::path data = home.path() / "data\xff";
  ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
  // The file has to be there: otherwise a download would be tried first and its failure would hide
  // the error about the path.
  write_text_file(data / "Sorrelvane/models/ggml-base.en.bin", "present");
  RecordingEvents sink;
  PageEvents page{sink};
  auto result = shared_model_context(page, source_for("http://127.0.0.1:1/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "model path");
}

}  // namespace
}  // namespace sorrelvane
