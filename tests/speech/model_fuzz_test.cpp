// Damaged model files, made by mutating the small test model at random and
// where its layout matters (hyper-parameters, the vocabulary, tensor headers,
// cuts and splices). Each is used as a dictation would use it, in a child
// process of its own with bounded memory: the file is refused, or it is
// loaded and transcribes; the child never crashes, hangs or grows without
// bound.
//
// SORRELVANE_FUZZ_ITERATIONS sets how many files (300 here; the benchmark
// runs many more) and SORRELVANE_FUZZ_SEED where the sequence starts, so a
// failure's seed repeats it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dictation/page_events.h"
#include "speech/transcribe.h"
#include "tests/common/recording_events.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"
#include "tests/speech/speech_test_support.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far above what the tiny model needs (tens of megabytes), far below what an
// allocation from a bad size field would take. A sanitizer's shadow memory
// takes terabytes of address space, so there only the peak is measured;
// AddressSanitizer also holds up to 256 MB of freed blocks in quarantine.
constexpr rlim_t ADDRESS_SPACE_LIMIT = rlim_t{2} << 30;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool LIMIT_ADDRESS_SPACE = false;
constexpr long MAX_RESIDENT_KB = (512 + 256) * 1024;
constexpr auto CHILD_TIME_LIMIT = 120s;
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
constexpr long MAX_RESIDENT_KB = 512 * 1024;
constexpr auto CHILD_TIME_LIMIT = 30s;
#endif

unsigned long from_env(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

// Where the fields of the test model sit, found by reading its layout.
struct Layout {
  std::vector<size_t> header_fields;  // the 11 hyper-parameters, then the mel filters' two sizes
  size_t vocabulary_count = 0;
  std::vector<size_t> token_lengths;
  std::vector<size_t> tensor_fields;  // each tensor's rank, name length, type and sizes
  std::vector<size_t> tensor_starts;
};

int32_t int_at(const std::string& bytes, size_t at) {
  int32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

Layout layout_of(const std::string& bytes) {
  Layout layout;
  for (size_t at = 4; at < 4 + 13 * 4; at += 4) layout.header_fields.push_back(at);
  const size_t mel_count = static_cast<size_t>(int_at(bytes, 48)) * static_cast<size_t>(int_at(bytes, 52));
  size_t at = 56 + mel_count * 4;
  layout.vocabulary_count = at;
  const int32_t tokens = int_at(bytes, at);
  at += 4;
  for (int32_t i = 0; i < tokens; ++i) {
    layout.token_lengths.push_back(at);
    at += 4 + static_cast<uint32_t>(int_at(bytes, at));
  }
  while (at + 12 <= bytes.size()) {
    layout.tensor_starts.push_back(at);
    const int32_t rank = int_at(bytes, at), name_length = int_at(bytes, at + 4), type = int_at(bytes, at + 8);
    size_t values = 1;
    for (int32_t d = 0; d < 3 + rank; ++d) layout.tensor_fields.push_back(at + 4 * static_cast<size_t>(d));
    for (int32_t d = 0; d < rank; ++d) values *= static_cast<size_t>(int_at(bytes, at + 12 + 4 * static_cast<size_t>(d)));
    at += 12 + 4 * static_cast<size_t>(rank) + static_cast<size_t>(name_length) + values * (type == 0 ? 4 : 2);
  }
  return layout;
}

class Mutator {
 public:
  Mutator(const std::string& original, const Layout& layout, uint64_t seed)
      : original_(original), layout_(layout), random_(seed) {}

  // One to three mutations; `done` names them, for a failure's message.
  std::string mutate(std::string& done) {
    std::string bytes = original_;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) done += (i ? ", " : "") + mutate_once(bytes);
    return bytes;
  }

 private:
  size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }
  template <typename T>
  const T& one_of(const std::vector<T>& items) { return items[pick(items.size())]; }

  // Values that break sizes and counts: zero, signs, limits, near misses.
  int32_t interesting(int32_t original) {
    const std::vector<int64_t> values = {0, 1, -1, 2, 3, 4, 5, 31, 32, 33, 128, 1500, 51865, 65536, INT32_MAX,
                                         INT32_MIN, INT32_MAX / 2, int64_t{original} + 1, int64_t{original} - 1,
                                         int64_t{original} * 2, original / 2, int64_t{original} * 1000};
    return static_cast<int32_t>(one_of(values));
  }

  std::string set_field(std::string& bytes, size_t at, const char* what) {
    if (at + 4 > bytes.size()) return "nothing";
    const int32_t value = interesting(int_at(bytes, at));
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return std::string(what) + " at " + std::to_string(at) + " = " + std::to_string(value);
  }

  // A byte of the header, the vocabulary or a tensor's header.
  size_t structure_offset() {
    if (pick(2)) return pick(layout_.token_lengths.back() + 8);
    return one_of(layout_.tensor_starts) + pick(64);
  }

  std::string mutate_once(std::string& bytes) {
    switch (pick(9)) {
      case 0: return set_field(bytes, one_of(layout_.header_fields), "header field");
      case 1: return set_field(bytes, layout_.vocabulary_count, "vocabulary size");
      case 2: return set_field(bytes, one_of(layout_.token_lengths), "token length");
      case 3:
      case 4: return set_field(bytes, one_of(layout_.tensor_fields), "tensor field");
      case 5: {
        const size_t at = pick(bytes.size() + 1);
        bytes.resize(at);
        return "cut at " + std::to_string(at);
      }
      case 6: {
        // Mostly where the layout is: a file with damaged weights loads, and
        // its transcription (NaNs and denormals) is slow without telling more.
        const bool anywhere = pick(4) == 0;
        const size_t flips = 1 + pick(16);
        for (size_t i = 0; i < flips && !bytes.empty(); ++i) {
          const size_t at = anywhere ? pick(bytes.size()) : std::min(bytes.size() - 1, structure_offset());
          bytes[at] ^= static_cast<char>(1 + pick(255));
        }
        return std::to_string(flips) + " random bytes" + (anywhere ? " anywhere" : "");
      }
      case 7: {
        // Near a tensor's header, where a shift misaligns everything after it.
        const size_t at = std::min(bytes.size(), one_of(layout_.tensor_starts) + pick(64));
        const size_t length = std::min(bytes.size() - at, 1 + pick(64));
        if (pick(2)) {
          bytes.erase(at, length);
          return "deleted " + std::to_string(length) + " bytes at " + std::to_string(at);
        }
        bytes.insert(at, bytes.substr(at, length));
        return "repeated " + std::to_string(length) + " bytes at " + std::to_string(at);
      }
      default: {
        const size_t at = one_of(layout_.token_lengths);
        if (at + 5 > bytes.size()) return "nothing";
        bytes[at + 4] = one_of(std::vector<char>{'\0', '\xff', '\xc3', '\x80', '\n'});
        return "token text at " + std::to_string(at);
      }
    }
  }

  const std::string& original_;
  const Layout& layout_;
  std::mt19937_64 random_;
};

// Two seconds of a wavering tone: enough for the encoder and the decoder.
std::vector<float> tone_samples() {
  std::vector<float> samples(32000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * (220 + 100 * std::sin(i / 4000.0)) * i / 16000.0));
  return samples;
}

// How a child that answered ends: the file refused, or its text.
constexpr int REFUSED = 0, TRANSCRIBED = 3;

// In the child. A crash ends it with a signal; an allocation past the limit
// fails, or aborts it.
[[noreturn]] void use_model_in_child() {
  const rlimit limit{ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT};
  if (LIMIT_ADDRESS_SPACE) ::setrlimit(RLIMIT_AS, &limit);
  // whisper.cpp's log of every load is not this test's output.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
  RecordingEvents sink;
  PageEvents page{sink};
  const auto samples = tone_samples();
  std::_Exit(transcribe(page, samples) ? TRANSCRIBED : REFUSED);
}

struct ChildEnd {
  std::optional<int> status;  // none: still running when the limit came
  long max_resident_kb = 0;
};

ChildEnd run_child() {
  const pid_t pid = ::fork();
  if (pid == 0) use_model_in_child();
  const auto deadline = std::chrono::steady_clock::now() + CHILD_TIME_LIMIT;
  ChildEnd end;
  for (;;) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
      end.status = status;
      end.max_resident_kb = usage.ru_maxrss;
      return end;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return end;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string describe(const ChildEnd& end) {
  if (!end.status) return "still running after " + std::to_string(CHILD_TIME_LIMIT.count()) + " s";
  if (WIFSIGNALED(*end.status)) return std::string("killed by ") + strsignal(WTERMSIG(*end.status));
  return "exit " + std::to_string(WEXITSTATUS(*end.status)) + ", " + std::to_string(end.max_resident_kb) + " KiB";
}

TEST(ModelFileFuzz, EveryMutatedFileIsRefusedOrTranscribedInBoundedMemory) {
  TempHome home;
  const fs::path model = model_path_in(home.path());
  write_test_model(model);
  const std::string original = read_text_file(model);
  const Layout layout = layout_of(original);
  ASSERT_EQ(layout.tensor_starts.empty(), false);

  const unsigned long iterations = from_env("SORRELVANE_FUZZ_ITERATIONS", 300);
  const unsigned long first_seed = from_env("SORRELVANE_FUZZ_SEED", 1);
  int refused = 0, transcribed = 0;
  for (unsigned long seed = first_seed; seed < first_seed + iterations; ++seed) {
    std::string done;
    Mutator mutator(original, layout, seed);
    write_text_file(model, mutator.mutate(done));
    const ChildEnd end = run_child();
    const int code = end.status && WIFEXITED(*end.status) ? WEXITSTATUS(*end.status) : -1;
    const bool answered = code == REFUSED || code == TRANSCRIBED;
    ++(code == TRANSCRIBED ? transcribed : refused);
    EXPECT_TRUE(answered && end.max_resident_kb < MAX_RESIDENT_KB)
        << "SORRELVANE_FUZZ_SEED=" << seed << " (" << done << "): " << describe(end);
  }
  std::printf("%d files refused, %d transcribed\n", refused, transcribed);
}

}  // namespace
}  // namespace sorrelvane
