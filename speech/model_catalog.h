// The speech models a user can choose with "model" in config.json: whisper.cpp's
// English models and their q5_1 variants, all published in MODEL_URL's folder.
// The q8_0 variants are left out: ggml's AMX matrix multiply crashes on them
// on processors that have AMX.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorrelvane {

struct CatalogModel {
  std::string_view name;       // as written in config.json
  std::string_view file_name;  // in the models folder and in MODEL_URL's folder
};

inline constexpr CatalogModel MODEL_CATALOG[] = {
    {"tiny.en", "ggml-tiny.en.bin"},
    {"tiny.en-q5_1", "ggml-tiny.en-q5_1.bin"},
    {"base.en", "ggml-base.en.bin"},
    {"base.en-q5_1", "ggml-base.en-q5_1.bin"},
    {"small.en", "ggml-small.en.bin"},
    {"small.en-q5_1", "ggml-small.en-q5_1.bin"},
};

inline constexpr std::string_view DEFAULT_MODEL = "base.en";

// The entry of that name; nothing for a name not in the catalog.
std::optional<CatalogModel> find_catalog_model(std::string_view name);

// The entry of that name, or the default model's.
CatalogModel catalog_model_or_default(std::string_view name);

// file_name in the folder of model_url (everything up to its last "/").
std::string catalog_model_url(const CatalogModel& model, std::string_view model_url);

}  // namespace sorrelvane
