/*
 * Finds catalog entries by exact, case-sensitive name and derives a model's URL from that of a
 * file in the same folder.
 */
#include "speech/model_catalog.h"

namespace sorrelvane {

std::span<const CatalogModel> catalog_models() { return MODEL_CATALOG; }

std::optional<CatalogModel> find_catalog_model(std::string_view name) {
  for (const CatalogModel& model : MODEL_CATALOG) {
    if (model.name == name) return model;
  }
  return std::nullopt;
}

CatalogModel catalog_model_or_default(std::string_view name) {
  if (auto model = find_catalog_model(name)) return *model;
  // Dereferenced unchecked, so DEFAULT_MODEL must name a catalog entry.
  return *find_catalog_model(DEFAULT_MODEL);
}

std::string catalog_model_url(const CatalogModel& model, std::string_view model_url) {
  const size_t slash = model_url.rfind('/');
  // The slash is kept: "x/y/a.bin" gives "x/y/"; with no slash the result is the bare file name.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : model_url.substr(0, slash + 1);
  return std::string(folder) + std::string(model.file_name);
}

}  // namespace sorrelvane
