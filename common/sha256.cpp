/*
 * Feeds pieces of data into one OpenSSL digest context and writes the final digest as hexadecimal;
 * a null context marks a failed set-up, after which updates do nothing and the result is empty.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdio>

namespace sorrelvane {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->context && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    // Cleared after the free so that ~State does not free it a second time.
    state_->context = nullptr;
  }
}

// Defined here because unique_ptr can delete State only where the type is complete.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (state_->context) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->context || EVP_DigestFinal_ex(state_->context, digest, &length) != 1) return {};
  std::string hex;
  // Two digits and the terminator; the zero padding turns byte 10 into "0a", so each byte keeps
  // its width.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

}  // namespace sorrelvane
