// The speech models a user can choose with "model" in config.json: whisper.cpp's
// English and multilingual models and their q5_1 variants, all published in
// MODEL_URL's folder, each with the byte size and SHA-256 it is published with.
// The q8_0 variants are left out: ggml's AMX matrix multiply crashes on them
// on processors that have AMX.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorrelvane {

struct CatalogModel {
  std::string_view name;       // as written in config.json
  std::string_view file_name;  // in the models folder and in MODEL_URL's folder
  uint64_t size;               // the published file's bytes
  std::string_view sha256;     // and its SHA-256, lower-case hexadecimal
  bool multilingual;           // recognises any whisper.cpp language; else English only
};

inline constexpr CatalogModel MODEL_CATALOG[] = {
    {"tiny.en", "ggml-tiny.en.bin", 77704715, "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", false},
    {"tiny.en-q5_1", "ggml-tiny.en-q5_1.bin", 32166155,
     "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b", false},
    {"tiny", "ggml-tiny.bin", 77691713, "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", true},
    {"tiny-q5_1", "ggml-tiny-q5_1.bin", 32152673, "818710568da3ca15689e31a743197b520007872ff9576237bda97bd1b469c3d7",
     true},
    {"base.en", "ggml-base.en.bin", 147964211, "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", false},
    {"base.en-q5_1", "ggml-base.en-q5_1.bin", 59721011,
     "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f", false},
    {"base", "ggml-base.bin", 147951465, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", true},
    {"base-q5_1", "ggml-base-q5_1.bin", 59707625, "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898",
     true},
    {"small.en", "ggml-small.en.bin", 487614201, "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d",
     false},
    {"small.en-q5_1", "ggml-small.en-q5_1.bin", 190098681,
     "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30", false},
    {"small", "ggml-small.bin", 487601967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", true},
    {"small-q5_1", "ggml-small-q5_1.bin", 190085487,
     "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", true},
};

inline constexpr std::string_view DEFAULT_MODEL = "base.en";

// Every model a user can choose, in the catalog's order (smallest first within
// each size, English-only beside multilingual), for a list to offer.
std::span<const CatalogModel> catalog_models();

// The entry of that name; nothing for a name not in the catalog.
std::optional<CatalogModel> find_catalog_model(std::string_view name);

// The entry of that name, or the default model's.
CatalogModel catalog_model_or_default(std::string_view name);

// file_name in the folder of model_url (everything up to its last "/").
std::string catalog_model_url(const CatalogModel& model, std::string_view model_url);

}  // namespace sorrelvane
