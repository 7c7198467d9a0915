// Times the local engine cleaning up a 30-word transcript on one thread: the
// first job (which loads the model), then the same jobs with the instructions
// already in the context and with the whole prompt to evaluate. Prints the
// median CPU and wall time of each kind and the peak resident memory.
//   llama_engine_bench MODEL.gguf [RUNS]     (scripts/test_llm.py prints a model)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "service/llama_engine.h"

namespace {

using sorrelvane::service::LlamaEngine;
using sorrelvane::service::RewriteJob;

const char* const kInstructions =
    "You clean up dictated text. Remove filler words such as um and uh, remove repeated words, "
    "fix punctuation and capitalisation, and keep the meaning and the wording otherwise. "
    "Answer with the cleaned text only.";
const char* const kTranscripts[] = {
    "um so I wanted to let you know that the meeting tomorrow is uh moved to three pm and could you "
    "please bring the the quarterly report with you thanks",
    "uh can you pick up some milk and and bread on the way home and maybe um some apples too if they "
    "have the good ones",
};

struct Times {
  double cpu_ms;
  double wall_ms;
  std::string answer;
};

double cpu_ms() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

Times run(LlamaEngine& engine, const char* transcript, const char* instructions = kInstructions,
          size_t max_tokens = 96) {
  RewriteJob job;
  job.messages = {{"system", instructions}, {"user", std::string("Transcript:\n```\n") + transcript + "\n```"}};
  job.max_tokens = max_tokens;
  job.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  double cpu_start = cpu_ms();
  auto wall_start = std::chrono::steady_clock::now();
  auto answer = engine.rewrite(job);
  double cpu = cpu_ms() - cpu_start;
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  if (!answer) {
    std::fprintf(stderr, "llama_engine_bench: %s\n", answer.error().message.c_str());
    std::exit(1);
  }
  return {cpu, wall, answer.value()};
}

void print_median(const char* name, std::vector<Times> runs) {
  auto median = [&](auto field) {
    std::vector<double> values;
    for (const Times& t : runs) values.push_back(t.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("%-28s cpu %7.1f ms  wall %7.1f ms  (median of %zu)\n", name, median(&Times::cpu_ms),
              median(&Times::wall_ms), runs.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: llama_engine_bench MODEL.gguf [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  LlamaEngine engine(argv[1]);

  Times first = run(engine, kTranscripts[0]);
  std::printf("transcript: %s\nanswer:     %s\n\n", kTranscripts[0], first.answer.c_str());
  print_median("first job (loads the model)", {first});
  // Each job follows one with the other transcript, so the same jobs give the
  // same answers in both kinds; before a job of the second kind, a job with
  // other instructions leaves nothing of them in the context.
  std::vector<Times> reused, whole;
  for (int i = 1; i <= runs; ++i) reused.push_back(run(engine, kTranscripts[i % 2]));
  for (int i = 1; i <= runs; ++i) {
    run(engine, kTranscripts[i % 2], "Say yes.", 1);
    whole.push_back(run(engine, kTranscripts[i % 2]));
  }
  print_median("instructions reused", reused);
  print_median("whole prompt evaluated", whole);

  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory        %.1f MB\n", usage.ru_maxrss / 1024.0);
}
