/*
 * Streams a file through libcrypto's SHA-256 and returns the digest as hex. A failure to open, to
 * set up the digest or to read returns nothing and puts the cause in `why`.
 */
#include "tools/cycle-monitor/evidence/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace cycle_monitor {

std::optional<std::string> FileSha256(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    why = "libcrypto cannot compute a SHA-256";
    return std::nullopt;
  }
  // Disk images run to gigabytes: read in large blocks, never whole.
  std::vector<char> block(1 << 20);
  // The last block is usually short: read() then fails, but gcount() still holds the bytes that
  // arrived, and they must be hashed too. A count of zero ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also fails the stream, so only bad() tells a read error apart.
  if (in.bad()) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace cycle_monitor
