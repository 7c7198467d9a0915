#include "service/llama_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "llama-cpp.h"

namespace sorrelvane::service {
namespace {

// Enough for the instructions, a few minutes of dictation and its rewrite,
// and small enough that the keys and values of a 7B model stay well under
// its weights.
constexpr uint32_t kContextTokens = 4096;

// llama.cpp and ggml log to standard error; their lines are shown only when
// tracing. The first error line of this thread since it was cleared names
// why a model failed to load.
thread_local std::string first_llama_error;

void on_llama_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && first_llama_error.empty()) first_llama_error = text;
  if (tracing()) std::fputs(text, stderr);
}

// "llama_model_load: error loading model: tensor 'x' data is not within the
// file bounds, model is corrupted or incomplete\n" → "tensor 'x' data is …".
std::string load_failure_reason() {
  std::string_view reason = first_llama_error;
  for (size_t colon; (colon = reason.find(": ")) != std::string_view::npos; reason.remove_prefix(colon + 2)) {
    std::string_view head = reason.substr(0, colon);
    bool function_name = !head.empty() && head.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == head.npos;
    if (!function_name && head != "error loading model") break;
  }
  while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.remove_suffix(1);
  return reason.empty() ? "not a model llama.cpp can load" : std::string(reason);
}

void init_llama_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(on_llama_log, nullptr);
    llama_backend_init();
  });
}

bool stopped(const RewriteJob& job) {
  return (job.cancel && job.cancel->load()) || std::chrono::steady_clock::now() >= job.deadline;
}

Error stop_error(const RewriteJob& job) {
  return make_error(job.cancel && job.cancel->load() ? "cancelled" : "stopped at the deadline");
}

// Called by ggml between the operations of a decode: a long prompt stops
// evaluating as promptly as generation does.
bool abort_decode(void* job) { return stopped(*static_cast<const RewriteJob*>(job)); }

}  // namespace

struct LlamaEngine::Loaded {
  llama_model_ptr model;
  llama_context_ptr context;
  llama_sampler_ptr sampler;
  const llama_vocab* vocab = nullptr;
  const char* chat_template = nullptr;  // the model's own; llama.cpp's default when it has none
  std::vector<llama_token> evaluated;   // the tokens whose keys and values the context holds

  Result<std::string> format(const std::vector<ChatMessage>& messages) const;
  Result<std::vector<llama_token>> tokenize(const std::string& prompt) const;
  Result<void> evaluate(const std::vector<llama_token>& prompt, const RewriteJob& job);
  Result<void> decode(llama_token* tokens, int count, const RewriteJob& job);
  Result<std::string> generate(const RewriteJob& job);
  std::string piece(llama_token token) const;
};

LlamaEngine::LlamaEngine(std::string model_path, int threads)
    : model_path_(std::move(model_path)), threads_(std::max(threads, 1)) {}

LlamaEngine::~LlamaEngine() = default;

EngineStatus LlamaEngine::status() const {
  std::lock_guard lock(state_mutex_);
  return {"local", std::filesystem::path(model_path_).filename().string(), state_, false};
}

void LlamaEngine::set_state(std::string state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

void LlamaEngine::unload() {
  loaded_.reset();
  set_state("not loaded");
}

Result<LlamaEngine::Loaded*> LlamaEngine::loaded() {
  if (loaded_) return loaded_.get();
  init_llama_once();
  set_state("loading");
  auto fail = [this](std::string why) -> Result<Loaded*> {
    set_state("failed: " + why);
    return make_error("local model " + model_path_ + ": " + why);
  };
  if (!std::filesystem::is_regular_file(model_path_)) return fail("no such file");

  auto next = std::make_unique<Loaded>();
  first_llama_error.clear();
  llama_model_params model_params = llama_model_default_params();
  next->model.reset(llama_model_load_from_file(model_path_.c_str(), model_params));
  if (!next->model) return fail(load_failure_reason());

  llama_context_params context_params = llama_context_default_params();
  context_params.n_ctx = std::min<uint32_t>(kContextTokens, llama_model_n_ctx_train(next->model.get()));
  context_params.n_threads = threads_;
  context_params.n_threads_batch = threads_;
  next->context.reset(llama_init_from_model(next->model.get(), context_params));
  if (!next->context) return fail(load_failure_reason());

  next->sampler.reset(llama_sampler_init_greedy());
  next->vocab = llama_model_get_vocab(next->model.get());
  next->chat_template = llama_model_chat_template(next->model.get(), nullptr);
  loaded_ = std::move(next);
  set_state("loaded");
  trace("local model loaded");
  return loaded_.get();
}

Result<std::string> LlamaEngine::rewrite(const RewriteJob& job) {
  auto loaded = this->loaded();
  if (!loaded) return loaded.error();
  // Loading is never cut short, so that a job that waited for it leaves the
  // model ready for the next; the time it took counts against this job.
  if (stopped(job)) return stop_error(job);
  Loaded& model = *loaded.value();

  auto prompt = model.format(job.messages);
  if (!prompt) return prompt.error();
  auto tokens = model.tokenize(prompt.value());
  if (!tokens) return tokens.error();
  if (tokens.value().size() + job.max_tokens > llama_n_ctx(model.context.get()))
    return make_error("the prompt and its answer do not fit the model's context of " +
                      std::to_string(llama_n_ctx(model.context.get())) + " tokens");

  if (auto evaluated = model.evaluate(tokens.value(), job); !evaluated) return evaluated.error();
  return model.generate(job);
}

Result<std::string> LlamaEngine::Loaded::format(const std::vector<ChatMessage>& messages) const {
  std::vector<llama_chat_message> chat;
  size_t length = 0;
  for (const auto& message : messages) {
    chat.push_back({message.role.c_str(), message.content.c_str()});
    length += message.role.size() + message.content.size();
  }
  std::string prompt(2 * length + 256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t size = llama_chat_apply_template(chat_template, chat.data(), chat.size(), true, prompt.data(),
                                             static_cast<int32_t>(prompt.size()));
    if (size < 0) return make_error("the model's chat template is not one llama.cpp knows");
    bool fits = static_cast<size_t>(size) <= prompt.size();
    prompt.resize(static_cast<size_t>(size));
    if (fits) return prompt;
  }
  return make_error("the chat template's output changed size");
}

Result<std::vector<llama_token>> LlamaEngine::Loaded::tokenize(const std::string& prompt) const {
  // The template writes the special tokens as text; parse_special turns them
  // back into tokens. A template that writes the BOS token itself is not
  // given a second one.
  std::vector<llama_token> tokens(prompt.size() + 2);
  int32_t count = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), true, true);
  if (count < 0) return make_error("the prompt cannot be tokenized");
  tokens.resize(static_cast<size_t>(count));
  if (tokens.size() > 1 && tokens[0] == tokens[1] && tokens[0] == llama_vocab_bos(vocab)) tokens.erase(tokens.begin());
  return tokens;
}

// Brings the context to hold exactly `prompt`: keeps the longest prefix it
// already holds and evaluates the rest, at least the last token, whose
// logits the first token of the answer is chosen from.
Result<void> LlamaEngine::Loaded::evaluate(const std::vector<llama_token>& prompt, const RewriteJob& job) {
  size_t kept = std::mismatch(evaluated.begin(), evaluated.end(), prompt.begin(), prompt.end()).first -
                evaluated.begin();
  kept = std::min(kept, prompt.size() - 1);
  llama_memory_seq_rm(llama_get_memory(context.get()), 0, static_cast<llama_pos>(kept), -1);
  evaluated.resize(kept);
  trace("local model prompt of " + std::to_string(prompt.size()) + " tokens, " + std::to_string(kept) +
        " already evaluated");

  std::vector<llama_token> rest(prompt.begin() + static_cast<std::ptrdiff_t>(kept), prompt.end());
  const size_t batch = llama_n_batch(context.get());
  for (size_t start = 0; start < rest.size(); start += batch) {
    int count = static_cast<int>(std::min(batch, rest.size() - start));
    if (auto decoded = decode(rest.data() + start, count, job); !decoded) return decoded;
  }
  return {};
}

Result<void> LlamaEngine::Loaded::decode(llama_token* tokens, int count, const RewriteJob& job) {
  if (stopped(job)) return stop_error(job);
  llama_set_abort_callback(context.get(), abort_decode, const_cast<RewriteJob*>(&job));
  int32_t result = llama_decode(context.get(), llama_batch_get_one(tokens, count));
  if (result == 0) {
    evaluated.insert(evaluated.end(), tokens, tokens + count);
    return {};
  }
  // An aborted or failed decode may leave part of the batch in the context.
  size_t held = static_cast<size_t>(llama_memory_seq_pos_max(llama_get_memory(context.get()), 0) + 1);
  if (held > evaluated.size())
    evaluated.insert(evaluated.end(), tokens, tokens + std::min(static_cast<size_t>(count), held - evaluated.size()));
  else
    evaluated.resize(held);
  if (result == 2) return stop_error(job);
  return make_error("llama.cpp decode failed (" + std::to_string(result) + ")");
}

Result<std::string> LlamaEngine::Loaded::generate(const RewriteJob& job) {
  std::string answer;
  for (size_t generated = 0; generated < job.max_tokens; ++generated) {
    llama_token token = llama_sampler_sample(sampler.get(), context.get(), -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    answer += piece(token);
    if (generated + 1 == job.max_tokens) break;  // its keys and values are never needed
    if (auto decoded = decode(&token, 1, job); !decoded) return decoded.error();
  }
  trace("local model answered");
  return answer;
}

std::string LlamaEngine::Loaded::piece(llama_token token) const {
  char buffer[256];
  int32_t size = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
  return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

}  // namespace sorrelvane::service
