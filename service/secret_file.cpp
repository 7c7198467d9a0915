#include "service/secret_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/text.h"

namespace sorrelvane::service {
namespace {

constexpr off_t MAX_SECRET_BYTES = 4096;

Error file_error(const std::filesystem::path& path, const std::string& what) {
  return make_error(path.string() + ": " + what);
}

// What is wrong with the open file for holding a secret; empty when nothing.
std::string unfit_secret_file(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != ::geteuid()) return "not owned by this user";
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "readable by others (chmod 600 it)";
  if (info.st_size > MAX_SECRET_BYTES) return "larger than a secret";
  return {};
}

}  // namespace

Result<std::string> read_secret_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO at the path is refused below, never waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return file_error(path, std::generic_category().message(errno));
  struct stat info {};
  std::string problem = ::fstat(fd, &info) == 0 ? unfit_secret_file(info) : "cannot be examined";
  std::string text(static_cast<size_t>(problem.empty() ? info.st_size : 0), '\0');
  if (problem.empty() && ::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    problem = "cannot be read";
  }
  ::close(fd);
  if (!problem.empty()) return file_error(path, problem);
  std::string secret(trim_white_space(text));
  if (secret.empty()) return file_error(path, "empty");
  return secret;
}

bool secrets_equal(const std::string& a, const std::string& b) {
  // Comparing digests keeps the lengths out of the timing too.
  unsigned char digest_a[SHA256_DIGEST_LENGTH], digest_b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digest_a);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest_b);
  return CRYPTO_memcmp(digest_a, digest_b, sizeof digest_a) == 0;
}

}  // namespace sorrelvane::service
