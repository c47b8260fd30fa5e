// The least work the plug-in's commands can do, for the benchmarks to hold them against: read
// the bytes once in 1 MiB reads into a page-aligned buffer, hash them with OpenSSL's SHA-256
// and CRC-32 by the fastest loop this processor has, and for a writer write them to one file.
//
//   hash_limit read FILE [sha256] [crc32]   read FILE, computing what is named
//   hash_limit pack FOLDER OUTPUT           every file under FOLDER (in name order) read with
//                                           its CRC-32 and written to OUTPUT, SHA-256 over it
//                                           all, the digest written last
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hashing/CRC32Hasher.h"
#include "utils/AlignedBytes.h"

namespace {

constexpr size_t kChunk = 1u << 20;

[[noreturn]] void Fail(const std::string &what) {
  std::perror(what.c_str());
  std::exit(1);
}

struct TSha256 {
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  TSha256() { EVP_DigestInit_ex(Context, EVP_sha256(), nullptr); }
  ~TSha256() { EVP_MD_CTX_free(Context); }
  void Update(const Byte *p, size_t n) { EVP_DigestUpdate(Context, p, n); }
  std::vector<Byte> Final() {
    std::vector<Byte> d(32);
    unsigned int n = 0;
    EVP_DigestFinal_ex(Context, d.data(), &n);
    return d;
  }
};

// Reads a file chunk by chunk, calling use(bytes, count) for each.
template <class Use>
void ReadFile(const std::string &path, Byte *buffer, Use use) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail(path);
  for (;;) {
    const ssize_t n = read(fd, buffer, kChunk);
    if (n < 0) Fail(path);
    if (n == 0) break;
    use(buffer, static_cast<size_t>(n));
  }
  close(fd);
}

void WriteAll(int fd, const Byte *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) Fail("write");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hash_limit read FILE [sha256] [crc32] | pack FOLDER OUTPUT\n");
    return 2;
  }
  TkavAlignedBytes buffer = MakeAlignedBytes(kChunk);
  const std::string mode = argv[1];
  TSha256 sha;
  if (mode == "read") {
    bool withSha = false, withCrc = false;
    for (int i = 3; i < argc; ++i) {
      withSha |= std::strcmp(argv[i], "sha256") == 0;
      withCrc |= std::strcmp(argv[i], "crc32") == 0;
    }
    UInt32 crc = 0xFFFFFFFFu;
    ReadFile(argv[2], buffer.get(), [&](const Byte *p, size_t n) {
      if (withSha) sha.Update(p, n);
      if (withCrc) crc = Crc32Update(crc, p, n);
    });
    const std::vector<Byte> digest = sha.Final();
    std::printf("%02x%02x%02x%02x %08x\n", digest[0], digest[1], digest[2], digest[3], ~crc);
    return 0;
  }
  if (mode == "pack" && argc == 4) {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(argv[2]))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) Fail(argv[3]);
    UInt32 crcs = 0;
    for (const std::string &f : files) {
      UInt32 crc = 0xFFFFFFFFu;
      ReadFile(f, buffer.get(), [&](const Byte *p, size_t n) {
        crc = Crc32Update(crc, p, n);
        sha.Update(p, n);
        WriteAll(out, p, n);
      });
      crcs ^= ~crc;
    }
    const std::vector<Byte> digest = sha.Final();
    WriteAll(out, digest.data(), digest.size());
    close(out);
    std::printf("%zu files %08x\n", files.size(), crcs);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
