// Our own reading of a whisper.cpp model file (ggml format), done before
// whisper.cpp sees it. whisper.cpp trusts the file: a zero head count divides
// by zero in the encoder, a huge vocabulary or name length allocates
// gigabytes, an unknown tensor type indexes past its tables. This check lets
// through only files shaped like the released Whisper models (tiny to
// large-v3, English-only or multilingual, f32, f16 or quantized).
#pragma once

#include <cstdint>

#include "common/files.h"
#include "common/result.h"

namespace sorrelvane {

// Bounds of the released model sizes.
inline constexpr int32_t MIN_VOCAB = 51864;   // English-only
inline constexpr int32_t MAX_VOCAB = 51866;   // large-v3
inline constexpr int32_t AUDIO_CTX = 1500;    // 30 s after the encoder's stride-2 convolution
inline constexpr int32_t TEXT_CTX = 448;
inline constexpr int32_t MAX_STATE = 1280;    // large
inline constexpr int32_t MAX_HEADS = 20;      // large
inline constexpr int32_t MAX_LAYERS = 32;     // large
inline constexpr int32_t MEL_FFT_BINS = 201;  // a 400-point FFT
inline constexpr uint32_t MAX_TOKEN_BYTES = 1024;
inline constexpr int32_t MAX_TENSOR_NAME_BYTES = 128;

// Reads the whole layout: magic, hyper-parameters, mel filters, vocabulary,
// then every tensor's header, skipping its data. Fails with "model file PATH:
// " and the first problem found, such as "truncated at byte 47".
Result<void> check_model_file(const InputFile& file);

}  // namespace sorrelvane
