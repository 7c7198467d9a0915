// The model store's download and first-use rules. No model is ever loaded
// successfully in this program, so the process-wide context stays empty and
// every test sees a first use.
#include "speech/model_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "tests/common/eventually.h"
#include "tests/common/loopback_server.h"
#include "tests/common/recording_events.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string MODEL_BYTES = [] {
  std::string bytes;
  for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>(i * 31 % 251);
  return bytes;
}();

std::string ok_head(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

ModelSource source_for(const std::string& url, std::chrono::seconds silence = 2s) {
  ModelSource source = default_model_source();
  source.url = url;
  source.http.response_timeout = silence;
  source.http.silence_timeout = silence;
  return source;
}

class DownloadTest : public testing::Test {
 protected:
  TempHome home;
  fs::path model = home.path() / "models" / "ggml-base.en.bin";
  fs::path download = home.path() / "models" / "ggml-base.en.download";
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
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /ggml-base.en.bin HTTP/1.1");
}

TEST_F(DownloadTest, FollowsRedirects) {
  LoopbackServer server([](const std::string& request, LoopbackServer::Connection& c) {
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
  write_text_file(download, std::string(300'000, 'x'));
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES);
  });
  ASSERT_TRUE(download_model(model, source_for(server.url())));
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
}

class ErrorStatusTest : public DownloadTest, public testing::WithParamInterface<const char*> {};

TEST_P(ErrorStatusTest, FailsAndCreatesNoDownloadFile) {
  const std::string status = GetParam();
  LoopbackServer server([status](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer(status, "<html>not here</html>", "text/html"));
  });
  auto result = download_model(model, source_for(server.url()));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(status.substr(0, 3)), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(model));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorStatusTest, testing::Values("404 Not Found", "503 Service Unavailable"));

TEST_F(DownloadTest, ModelAppearsOnlyOnceTheBodyIsComplete) {
  std::promise<void> half_sent, checked;
  LoopbackServer server([&](const std::string&, LoopbackServer::Connection& c) {
    const size_t half = MODEL_BYTES.size() / 2;
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, half));
    half_sent.set_value();
    checked.get_future().wait();
    c.send(MODEL_BYTES.substr(half));
  });
  auto result = std::async(std::launch::async, [&] { return download_model(model, source_for(server.url())); });
  half_sent.get_future().wait();
  // The first half is on its way into the download file; the model is not there.
  std::error_code ec;
  for (int i = 0; i < 500 && fs::file_size(download, ec) != MODEL_BYTES.size() / 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fs::file_size(download, ec), MODEL_BYTES.size() / 2);
  EXPECT_FALSE(fs::exists(model));
  EXPECT_TRUE(fs::exists(download));
  checked.set_value();
  ASSERT_TRUE(result.get());
  EXPECT_EQ(read_text_file(model), MODEL_BYTES);
}

TEST_F(DownloadTest, BodyCutShortFailsAndLeavesNoModel) {
  LoopbackServer server([](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, 1000));
  });
  EXPECT_FALSE(download_model(model, source_for(server.url())));
  EXPECT_FALSE(fs::exists(model));
  EXPECT_EQ(read_text_file(download), MODEL_BYTES.substr(0, 1000));
}

// The server goes quiet for much longer than the shortened 2 s silence limit,
// before its answer or in the middle of the body.
class SilenceTest : public DownloadTest, public testing::WithParamInterface<bool> {};

TEST_P(SilenceTest, SilenceLongerThanTheLimitFails) {
  const bool answer_first = GetParam();
  LoopbackServer server([answer_first](const std::string&, LoopbackServer::Connection& c) {
    if (answer_first) c.send(ok_head(MODEL_BYTES.size()) + MODEL_BYTES.substr(0, 5000));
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
    const size_t piece = body.size() / trickle.pieces;
    for (size_t at = 0; at < body.size(); at += piece) {
      if (!c.pause(trickle.pause) || !c.send(body.substr(at, piece))) return;
    }
  });
  auto result = download_model(model, source_for(server.url(), 2s));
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
  static void SetUpTestSuite() {
    folder_ = new TempDir("sorrelvane-tls-");
    const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                  " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                  file("key.pem") + " -out " + file("cert.pem") + " 2>/dev/null";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    const std::string serve = std::string(PYTHON) + " " + TLS_SERVER_SCRIPT + " " + file("cert.pem") + " " +
                              file("key.pem") + " " + file("port");
    server_ = ::popen(serve.c_str(), "w");
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(eventually([] { return fs::exists(file("port")); }, 10s));
  }
  static void TearDownTestSuite() {
    if (server_) ::pclose(server_);  // closing its input ends the server
    delete folder_;
  }
  static std::string file(const char* name) { return (folder_->path() / name).string(); }
  static std::string url() { return "https://127.0.0.1:" + read_text_file(file("port")) + "/ggml-base.en.bin"; }
  static std::string certificate() { return read_text_file(file("cert.pem")); }

  static inline TempDir* folder_ = nullptr;
  static inline FILE* server_ = nullptr;
};

TEST_F(TlsTest, SelfSignedCertificateIsRefused) {
  ScopedEnv cert_file("SSL_CERT_FILE", file("cert.pem").c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", folder_->path().c_str());
  auto result = download_model(model, source_for(url()));
  ASSERT_FALSE(result);
  // Refused by verification, not for want of a usable root list.
  EXPECT_NE(result.error().message.find("certificate problem"), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(download));
}

TEST(BuiltInRootsTest, HoldTheWholePublicList) {
  const std::string_view roots = http::builtin_roots();
  size_t count = 0;
  for (size_t at = roots.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = roots.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
}

TEST_F(TlsTest, TrustedRootsDecide) {
  const std::string roots = certificate();
  ModelSource source = source_for(url());
  source.http.trusted_roots = roots;
  auto result = download_model(model, source);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_text_file(model), "model served over TLS");
}

// First use of the shared context, with a server that counts its requests.
class FirstUseTest : public testing::Test {
 protected:
  TempHome home;
  LoopbackServer server{[](const std::string&, LoopbackServer::Connection& c) {
    c.send(ok_head(11) + "not a model");
  }};
  RecordingEvents sink;
  Result<whisper_context*> first_use() { return shared_model_context(sink, source_for(server.url())); }
};

TEST_F(FirstUseTest, AnnouncesTheDownloadOnceBeforeTheRequest) {
  size_t requests_at_emit = 99;
  sink.on_emit = [&] { requests_at_emit = server.requests().size(); };
  auto first = first_use();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message.starts_with("whisper init: ")) << first.error().message;
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0], std::make_pair(std::string("sv-state"), std::string("\"loading-model\"")));
  EXPECT_EQ(requests_at_emit, 0u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_text_file(model_path_in(home.path())), "not a model");

  // The file is there now: no second download and no announcement, the same error.
  auto second = first_use();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, first.error().message);
  EXPECT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FirstUseTest, FailedDownloadIsReportedAfterTheAnnouncement) {
  LoopbackServer missing([](const std::string&, LoopbackServer::Connection& c) {
    c.send(LoopbackServer::answer("404 Not Found", ""));
  });
  auto result = shared_model_context(sink, source_for(missing.url()));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("404"), std::string::npos) << result.error().message;
  EXPECT_EQ(sink.events().size(), 1u);
  EXPECT_FALSE(fs::exists(model_path_in(home.path())));
}

struct PresentFileCase {
  const char* name;
  std::function<std::string()> contents;
};

class PresentModelFileTest : public FirstUseTest, public testing::WithParamInterface<PresentFileCase> {};

TEST_P(PresentModelFileTest, UnloadableFileFailsEveryTimeAndIsNeverDownloaded) {
  write_text_file(model_path_in(home.path()), GetParam().contents());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = first_use();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("whisper init: ")) << result.error().message;
  }
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(server.requests().empty());
}

std::string truncated_test_model() {
  TempDir folder;
  const fs::path path = folder.path() / "model.bin";
  write_test_model(path);
  std::string bytes = read_text_file(path);
  return bytes.substr(0, bytes.size() * 2 / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PresentModelFileTest,
    testing::Values(PresentFileCase{"Empty", [] { return std::string(); }},
                    PresentFileCase{"NotAModel", [] { return std::string("<html>rate limited</html>"); }},
                    PresentFileCase{"Truncated", truncated_test_model}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelPathTest, LivesInTheDataFolderWhichItCreates) {
  TempHome home;
  auto path = model_file_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path.value(), model_path_in(home.path()));
  EXPECT_TRUE(fs::is_directory(path.value().parent_path()));
}

TEST_F(FirstUseTest, PreloadLoadsOnlyAFileThatIsThereAndNeverDownloads) {
  preload_model();
  EXPECT_FALSE(fs::exists(model_path_in(home.path())));
  write_text_file(model_path_in(home.path()), "not a model");
  preload_model();  // fails quietly: the first use reports it
  auto result = first_use();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("whisper init: ")) << result.error().message;
  EXPECT_TRUE(server.requests().empty());
}

TEST(ModelCatalogTest, EntriesNameTheirFilesAndBaseEnIsTheDefault) {
  for (const CatalogModel& model : MODEL_CATALOG) {
    EXPECT_EQ(model.file_name, "ggml-" + std::string(model.name) + ".bin");
    EXPECT_EQ(model.name.find("q8_0"), std::string_view::npos) << "q8_0 crashes ggml's AMX code";
  }
  EXPECT_EQ(catalog_model_or_default("small.en").file_name, "ggml-small.en.bin");
  EXPECT_EQ(catalog_model_or_default("large-v3").name, "base.en");
  EXPECT_EQ(catalog_model_or_default("").name, "base.en");
  EXPECT_FALSE(find_catalog_model("BASE.EN"));
}

TEST(ModelCatalogTest, UrlIsTheFileInTheFolderOfTheModelUrl) {
  const CatalogModel tiny = *find_catalog_model("tiny.en-q5_1");
  EXPECT_EQ(catalog_model_url(tiny, "https://host/models/main/ggml-base.en.bin"),
            "https://host/models/main/ggml-tiny.en-q5_1.bin");
  EXPECT_EQ(catalog_model_url(tiny, "https://host/ggml-base.en.bin"), "https://host/ggml-tiny.en-q5_1.bin");
}

TEST(ModelCatalogTest, TheChosenModelNamesTheFileAndTheDownload) {
  TempHome home;
  use_catalog_model(*find_catalog_model("small.en"));
  auto path = model_file_path();
  const std::string url = default_model_source().url;
  use_catalog_model(*find_catalog_model(DEFAULT_MODEL));
  ASSERT_TRUE(path);
  EXPECT_EQ(path.value(), home.path() / ".local/share/Sorrelvane/models/ggml-small.en.bin");
  EXPECT_TRUE(url.ends_with("/ggml-small.en.bin")) << url;
  EXPECT_TRUE(default_model_source().url.ends_with("/ggml-base.en.bin"));
}

TEST(ModelPathTest, PathThatIsNotUtf8CannotBeLoaded) {
  TempHome home;
  const fs::path data = home.path() / "data\xff";
  ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
  write_text_file(data / "Sorrelvane/models/ggml-base.en.bin", "present");
  RecordingEvents sink;
  auto result = shared_model_context(sink, source_for("http://127.0.0.1:1/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "model path");
}

}  // namespace
}  // namespace sorrelvane
