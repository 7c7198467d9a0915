// SHA-256 over data that arrives in pieces, for checking downloads against a
// pinned digest without holding them whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace sorrelvane {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest in lower-case hexadecimal, or empty when the hash could not be
  // computed (no memory); the hash cannot be updated after.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace sorrelvane
