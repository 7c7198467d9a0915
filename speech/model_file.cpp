/*
 * Walks a model file once from front to back and stops at the first thing that does not fit. The
 * hyper-parameters come first because the later steps depend on them: they fix the mel filter
 * size, cap the vocabulary and determine the full table of tensor names, shapes and types. Tensors
 * may then come in whatever order, each ticked off in that table, and an entry left unticked at
 * the end is an error. One Reader carries the file position through these steps, so they must run
 * in file order. Errors travel up as results and get the file's path at the outermost call.
 */
#include "speech/model_file.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorrelvane {
namespace {

constexpr uint32_t GGML_MAGIC = 0x67676d6c;
constexpr int32_t QUANTIZATION_VERSION_FACTOR = 1000;
constexpr int32_t MAX_QUANTIZATION_VERSION = 2;
constexpr size_t BUFFER_BYTES = 64 * 1024;

// ggml's tensor types that released models use, with their storage.
struct TensorType {
  // Values are packed in blocks: q5_1 puts 32 elements into 24 bytes, which is 6 bits each. The
  // plain float types are blocks of one element.
  int32_t id;
  const char* name;
  uint64_t block_elements;
  uint64_t block_bytes;
};
constexpr TensorType F32{0, "f32", 1, 4};
constexpr TensorType F16{1, "f16", 1, 2};
constexpr std::array<TensorType, 7> TENSOR_TYPES = {
    F32, F16, TensorType{2, "q4_0", 32, 18}, TensorType{3, "q4_1", 32, 20},
    TensorType{6, "q5_0", 32, 22}, TensorType{7, "q5_1", 32, 24}, TensorType{8, "q8_0", 32, 34},
};

// The file's "ftype" (what its large matrices hold) to their tensor type id.
std::optional<int32_t> weight_type_of(int32_t ftype) {
  // The two numberings agree only up to 3; after that ftype 7 means tensor type 8, 8 means 6 and 9
  // means 7. An empty result is what makes check_hyper_parameters reject an ftype.
  switch (ftype) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 7: return 8;
    case 8: return 6;
    case 9: return 7;
    default: return std::nullopt;
  }
}

// The pointer refers to the constant table, so it stays valid; an id missing there, such as 4,
// gives null.
const TensorType* tensor_type(int32_t id) {
  for (const TensorType& type : TENSOR_TYPES) {
    if (type.id == id) return &type;
  }
  return nullptr;
}

// Filled by one raw read of 44 bytes, so the eleven fields must keep the file's order and 32-bit
// width.
struct HyperParameters {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

using Shape = std::array<int64_t, 4>;

// Shape and type come from the hyper-parameters; seen is set when the file's tensor of that name
// turns up, which exposes both duplicates and gaps.
struct ExpectedTensor {
  int32_t type;
  Shape shape;
  bool seen = false;
};

// Reads the file front to back through a small buffer. Every read past the
// end reports where the file stopped.
class Reader {
 public:
  explicit Reader(const InputFile& file) : file_(file) {}

  uint64_t offset() const { return offset_; }

  // Copies across as many refills as needed, so a value may straddle two buffers. On failure the
  // destination may be partly written.
  Result<void> read(void* into, size_t count) {
    auto* out = static_cast<char*>(into);
    while (count > 0) {
      if (position_ == buffer_.size()) {
        if (auto filled = fill(); !filled) return filled;
      }
      const size_t take = std::min(count, buffer_.size() - position_);
      std::copy_n(buffer_.data() + position_, take, out);
      position_ += take, offset_ += take, out += take, count -= take;
    }
    return {};
  }

  template <class T>
  Result<T> value() {
    // The bytes are copied as they are, so a number is taken in the machine's own byte order.
    T v{};
    if (auto done = read(&v, sizeof v); !done) return done.error();
    return v;
  }

  Result<void> skip(uint64_t count) {
    // Comparing with what is left, rather than adding count to the offset, keeps a huge count from
    // wrapping around.
    if (count > file_.size() - offset_) return truncated();
    const uint64_t buffered = buffer_.size() - position_;
    if (count <= buffered) {
      position_ += count;
    } else {
      // Dropping the buffer is enough to jump ahead: the next read finds it empty and refills from
      // the new offset_, so large tensor data is not read from disk.
      buffer_.clear(), position_ = 0;
    }
    offset_ += count;
    return {};
  }

  bool at_end() const { return offset_ == file_.size(); }

  Error truncated() const { return make_error("truncated at byte " + std::to_string(file_.size())); }

 private:
  // Called only once the buffer is used up, when offset_ is also the file position of the next
  // unread byte. A short read just shrinks the buffer; an empty one means the file has ended.
  Result<void> fill() {
    buffer_.resize(BUFFER_BYTES);
    auto got = file_.read_at(offset_, buffer_.data(), buffer_.size());
    if (!got) return got.error();
    buffer_.resize(got.value());
    position_ = 0;
    if (buffer_.empty()) return truncated();
    return {};
  }

  // Held by reference, so the file must outlive the reader.
  const InputFile& file_;
  std::vector<char> buffer_;
  size_t position_ = 0;
  // Counts bytes handed out or skipped, not bytes buffered, so it can be behind what was already
  // read from the file.
  uint64_t offset_ = 0;
};

std::string shape_text(const Shape& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

Error out_of_range(const char* name, int32_t value, int32_t low, int32_t high) {
  return make_error(std::string(name) + " " + std::to_string(value) + " outside " + std::to_string(low) + "…" +
                    std::to_string(high));
}

// Both ends are allowed, so equal bounds demand one exact value, as for n_audio_ctx.
Result<void> check_in(const char* name, int32_t value, int32_t low, int32_t high) {
  if (value < low || value > high) return out_of_range(name, value, low, high);
  return {};
}

// Shared by the encoder and decoder halves. A state of 512 with 8 heads passes, being a multiple
// of 64 and divisible by 8; 512 with 6 heads fails.
Result<void> check_side(const char* state_name, int32_t state, const char* head_name, int32_t heads,
                        const char* layer_name, int32_t layers) {
  if (auto ok = check_in(state_name, state, 64, MAX_STATE); !ok) return ok;
  if (state % 64 != 0) {
    return make_error(std::string(state_name) + " " + std::to_string(state) + " not a multiple of 64");
  }
  // Must come before the remainder below, which would divide by zero for a head count of 0.
  if (auto ok = check_in(head_name, heads, 1, MAX_HEADS); !ok) return ok;
  if (state % heads != 0) {
    return make_error(std::string(state_name) + " " + std::to_string(state) + " not divisible by " + head_name + " " +
                      std::to_string(heads));
  }
  return check_in(layer_name, layers, 1, MAX_LAYERS);
}

Result<void> check_hyper_parameters(const HyperParameters& p) {
  if (auto ok = check_in("n_vocab", p.n_vocab, MIN_VOCAB, MAX_VOCAB); !ok) return ok;
  if (auto ok = check_in("n_audio_ctx", p.n_audio_ctx, AUDIO_CTX, AUDIO_CTX); !ok) return ok;
  if (auto ok = check_in("n_text_ctx", p.n_text_ctx, TEXT_CTX, TEXT_CTX); !ok) return ok;
  if (auto ok = check_side("n_audio_state", p.n_audio_state, "n_audio_head", p.n_audio_head, "n_audio_layer",
                           p.n_audio_layer);
      !ok) {
    return ok;
  }
  if (auto ok = check_side("n_text_state", p.n_text_state, "n_text_head", p.n_text_head, "n_text_layer",
                           p.n_text_layer);
      !ok) {
    return ok;
  }
  if (p.n_text_state != p.n_audio_state) return make_error("n_text_state differs from n_audio_state");
  if (p.n_mels != 80 && p.n_mels != 128) return make_error("n_mels " + std::to_string(p.n_mels) + " not 80 or 128");
  // ftype packs two numbers: 2009 is quantization version 2 with weight code 9, while 3009 is
  // refused for its version. Negative values are refused separately, since -5 / 1000 is 0 and
  // would pass the version test.
  const int32_t version = p.ftype / QUANTIZATION_VERSION_FACTOR;
  if (p.ftype < 0 || version > MAX_QUANTIZATION_VERSION || !weight_type_of(p.ftype % QUANTIZATION_VERSION_FACTOR)) {
    return make_error("ftype " + std::to_string(p.ftype) + " unknown");
  }
  return {};
}

// Every tensor whisper.cpp creates for these hyper-parameters, by name, as the
// converter writes them (ggml order: fastest-varying dimension first).
std::map<std::string, ExpectedTensor> expected_tensors(const HyperParameters& p) {
  // Needs hyper-parameters that passed check_hyper_parameters; with an unknown ftype this would
  // dereference an empty optional.
  const int32_t weights = *weight_type_of(p.ftype % QUANTIZATION_VERSION_FACTOR);
  // Convolution kernels are not quantized: a q5_1 file is expected to hold them as f16, and only
  // an f32 file holds them as f32.
  const int32_t convolution = weights == F32.id ? F32.id : F16.id;
  std::map<std::string, ExpectedTensor> tensors;
  auto add = [&](const std::string& name, int32_t type, Shape shape) { tensors[name] = {type, shape}; };
  // Adds one layer's tensors: 15 for an encoder block, 24 for a decoder block, whose
  // cross-attention brings 9 more. With 4 layers on each side the whole table has 7 + 4 × 15 + 4 +
  // 4 × 24 = 167 entries.
  auto add_block = [&](const std::string& prefix, int64_t s, bool cross) {
    add(prefix + ".mlp_ln.weight", F32.id, {s, 1, 1, 1});
    add(prefix + ".mlp_ln.bias", F32.id, {s, 1, 1, 1});
    add(prefix + ".mlp.0.weight", weights, {s, 4 * s, 1, 1});
    add(prefix + ".mlp.0.bias", F32.id, {4 * s, 1, 1, 1});
    add(prefix + ".mlp.2.weight", weights, {4 * s, s, 1, 1});
    add(prefix + ".mlp.2.bias", F32.id, {s, 1, 1, 1});
    for (const char* attention : {"attn", "cross_attn"}) {
      if (!cross && std::string(attention) == "cross_attn") continue;
      const std::string name = prefix + "." + attention;
      add(name + "_ln.weight", F32.id, {s, 1, 1, 1});
      add(name + "_ln.bias", F32.id, {s, 1, 1, 1});
      for (const char* part : {"query", "key", "value", "out"}) {
        add(name + "." + part + ".weight", weights, {s, s, 1, 1});
        // The key projection has no bias, so a file that contains one fails as having an unknown
        // tensor.
        if (std::string(part) != "key") add(name + "." + part + ".bias", F32.id, {s, 1, 1, 1});
      }
    }
  };
  const int64_t a = p.n_audio_state;
  add("encoder.positional_embedding", F32.id, {a, p.n_audio_ctx, 1, 1});
  add("encoder.conv1.weight", convolution, {3, p.n_mels, a, 1});
  add("encoder.conv1.bias", F32.id, {1, a, 1, 1});
  add("encoder.conv2.weight", convolution, {3, a, a, 1});
  add("encoder.conv2.bias", F32.id, {1, a, 1, 1});
  add("encoder.ln_post.weight", F32.id, {a, 1, 1, 1});
  add("encoder.ln_post.bias", F32.id, {a, 1, 1, 1});
  for (int32_t i = 0; i < p.n_audio_layer; ++i) add_block("encoder.blocks." + std::to_string(i), a, false);
  const int64_t t = p.n_text_state;
  add("decoder.positional_embedding", F32.id, {t, p.n_text_ctx, 1, 1});
  add("decoder.token_embedding.weight", weights, {t, p.n_vocab, 1, 1});
  add("decoder.ln.weight", F32.id, {t, 1, 1, 1});
  add("decoder.ln.bias", F32.id, {t, 1, 1, 1});
  for (int32_t i = 0; i < p.n_text_layer; ++i) add_block("decoder.blocks." + std::to_string(i), t, true);
  return tensors;
}

Result<HyperParameters> read_header(Reader& reader) {
  auto magic = reader.value<uint32_t>();
  if (!magic) return magic.error();
  if (magic.value() != GGML_MAGIC) return make_error("not a ggml model (bad magic)");
  HyperParameters p{};
  if (auto read = reader.read(&p, sizeof p); !read) return read.error();
  // Checked before anything is derived from the values, so the later steps can rely on their
  // ranges.
  if (auto ok = check_hyper_parameters(p); !ok) return ok.error();
  return p;
}

Result<void> read_mel_filters(Reader& reader, const HyperParameters& p) {
  auto n_mel = reader.value<int32_t>();
  if (!n_mel) return n_mel.error();
  auto n_fft = reader.value<int32_t>();
  if (!n_fft) return n_fft.error();
  if (n_mel.value() != p.n_mels || n_fft.value() != MEL_FFT_BINS) {
    return make_error("mel filters " + std::to_string(n_mel.value()) + "×" + std::to_string(n_fft.value()) +
                      ", expected " + std::to_string(p.n_mels) + "×" + std::to_string(MEL_FFT_BINS));
  }
  // The filter values themselves are not looked at; for 80 mels this passes over 80 × 201 × 4 =
  // 64320 bytes.
  return reader.skip(static_cast<uint64_t>(p.n_mels) * MEL_FFT_BINS * sizeof(float));
}

// The stored count may be lower than n_vocab but not zero or higher. Token texts are skipped, not
// checked.
Result<void> read_vocabulary(Reader& reader, const HyperParameters& p) {
  auto count = reader.value<int32_t>();
  if (!count) return count.error();
  if (auto ok = check_in("vocabulary count", count.value(), 1, p.n_vocab); !ok) return ok;
  for (int32_t i = 0; i < count.value(); ++i) {
    // Read as unsigned, so a negative length turns into a huge one and fails the limit.
    auto length = reader.value<uint32_t>();
    if (!length) return length.error();
    if (length.value() > MAX_TOKEN_BYTES) {
      return make_error("token " + std::to_string(i) + " is " + std::to_string(length.value()) + " bytes long");
    }
    if (auto skipped = reader.skip(length.value()); !skipped) return skipped;
  }
  return {};
}

// One tensor's header, checked against what whisper.cpp expects, then its
// data skipped.
Result<void> read_tensor(Reader& reader, std::map<std::string, ExpectedTensor>& expected) {
  int32_t header[3];  // rank, name length, type
  if (auto read = reader.read(header, sizeof header); !read) return read;
  const auto [rank, name_length, type_id] = header;
  if (rank < 1 || rank > 4) return make_error("tensor of rank " + std::to_string(rank));
  // Bounds the length before the name string is allocated with it.
  if (name_length < 1 || name_length > MAX_TENSOR_NAME_BYTES) {
    return make_error("tensor name of " + std::to_string(name_length) + " bytes");
  }
  // Dimensions the file leaves out count as 1, so a rank 1 tensor of 384 compares equal to {384,
  // 1, 1, 1}.
  Shape shape{1, 1, 1, 1};
  for (int32_t i = 0; i < rank; ++i) {
    auto extent = reader.value<int32_t>();
    if (!extent) return extent.error();
    shape[static_cast<size_t>(i)] = extent.value();
  }
  std::string name(static_cast<size_t>(name_length), '\0');
  if (auto read = reader.read(name.data(), name.size()); !read) return read;

  auto found = expected.find(name);
  if (found == expected.end()) return make_error("unknown tensor '" + name + "'");
  ExpectedTensor& tensor = found->second;
  if (tensor.seen) return make_error("tensor '" + name + "' appears twice");
  tensor.seen = true;
  // Also protects the product below: once the shape equals the expected one, its extents are
  // positive and bounded, so the multiplication cannot overflow.
  if (shape != tensor.shape) {
    return make_error("tensor '" + name + "' has shape " + shape_text(shape) + ", expected " +
                      shape_text(tensor.shape));
  }
  const TensorType* type = tensor_type(type_id);
  if (type_id != tensor.type || !type) {
    return make_error("tensor '" + name + "' has type " + std::to_string(type_id) + ", expected " +
                      std::to_string(tensor.type));
  }
  const uint64_t elements = static_cast<uint64_t>(shape[0] * shape[1] * shape[2] * shape[3]);
  // A block does not cross from one row to the next, so the row length, not just the total, must
  // be a multiple of the block size.
  if (shape[0] % static_cast<int64_t>(type->block_elements) != 0) {
    return make_error("tensor '" + name + "' rows do not fill whole " + type->name + " blocks");
  }
  // A 384 × 384 q5_1 matrix has 147456 elements, so 4608 blocks of 24 bytes, or 110592 bytes to
  // skip.
  return reader.skip(elements / type->block_elements * type->block_bytes);
}

Result<void> read_tensors(Reader& reader, const HyperParameters& p) {
  auto expected = expected_tensors(p);
  if (reader.at_end()) return make_error("no tensors");
  // Runs to the exact end of the file, so stray bytes after the last tensor are parsed as another
  // header and fail there.
  while (!reader.at_end()) {
    if (auto read = read_tensor(reader, expected); !read) return read;
  }
  // The map is sorted, so the missing tensor named is the first by name, not by file position.
  for (const auto& [name, tensor] : expected) {
    if (!tensor.seen) return make_error("tensor '" + name + "' missing");
  }
  return {};
}

Result<void> check_layout(const InputFile& file) {
  Reader reader(file);
  auto header = read_header(reader);
  if (!header) return header.error();
  if (auto ok = read_mel_filters(reader, header.value()); !ok) return ok;
  if (auto ok = read_vocabulary(reader, header.value()); !ok) return ok;
  return read_tensors(reader, header.value());
}

}  // namespace

// Adds the path here once, so the inner checks can report just the problem.
Result<void> check_model_file(const InputFile& file) {
  if (auto checked = check_layout(file); !checked) {
    return make_error("model file " + file.path().string() + ": " + checked.error().message);
  }
  return {};
}

}  // namespace sorrelvane
