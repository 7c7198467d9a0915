// The first dictation's download as the pill sees it: progress events from a
// slow loopback server, then loading, then transcribing. A program of its
// own, since a model loaded here stays loaded for the rest of the process.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "speech/model_store.h"
#include "tests/common/loopback_server.h"
#include "dictation/page_events.h"
#include "tests/common/recording_events.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

using namespace std::chrono_literals;

TEST(ModelDownloadTest, ShowsGrowingProgressThenLoadsAndTranscribes) {
  TempDir served{"sorrelvane-served-"};
  write_test_model(served.path() / "model.bin");
  const std::string model = read_text_file(served.path() / "model.bin");
  constexpr size_t PIECES = 12;
  // About 2 s in all: several progress events at a few a second.
  LoopbackServer server([&model](const std::string&, LoopbackServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(model.size()) + "\r\nConnection: close\r\n\r\n");
    const size_t piece = model.size() / PIECES + 1;
    for (size_t at = 0; at < model.size() && c.send(model.substr(at, piece)); at += piece) c.pause(170ms);
  });
  TempHome home;
  RecordingEvents sink;
  PageEvents page{sink};
  ModelSource source = default_model_source();
  source.url = server.url();
  source.pin = {model.size(), sha256_hex(model)};
  auto loaded = shared_model_context(page, source);
  ASSERT_TRUE(loaded) << loaded.error().message;

  auto events = sink.events();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front(), RecordingEvents::Event("sv-state", "\"loading-model\""));
  EXPECT_EQ(events[events.size() - 2], RecordingEvents::Event("sv-state", "\"reading-model\""));
  EXPECT_EQ(events.back(), RecordingEvents::Event("sv-state", "\"transcribing\""));
  std::vector<uint64_t> received;
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    ASSERT_EQ(events[i].first, "sv-download");
    auto progress = nlohmann::json::parse(events[i].second);
    EXPECT_EQ(progress["total"], model.size());
    received.push_back(progress["received"]);
  }
  EXPECT_GE(received.size(), 3u);
  EXPECT_LE(received.size(), 2 * PIECES) << "a few a second, not one per piece of body";
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()) &&
              std::adjacent_find(received.begin(), received.end()) == received.end());
  EXPECT_EQ(received.back(), model.size());
}

}  // namespace
}  // namespace sorrelvane
