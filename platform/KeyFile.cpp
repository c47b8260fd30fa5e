#include "platform/FileStart.h"
#include "platform/PrivateKey.h"

namespace platform {

KeyFileRead ReadKeyFile(const std::wstring &path, size_t limit, std::string &bytes) noexcept {
  bytes.clear();
  try {
    // Room for the whole file at once: a buffer that grew would leave copies behind.
    bytes.reserve(limit + 1);
  } catch (...) {
    return KeyFileRead::Unreadable;
  }
  bytes.resize(limit + 1);
  size_t got = 0;
  const KeyFileRead read = ReadFileStart(path, bytes.data(), limit + 1, got);
  bytes.resize(got);
  if (read != KeyFileRead::Read) {
    Wipe(bytes);
    return read;
  }
  if (got > limit) {
    Wipe(bytes);
    return KeyFileRead::TooLong;
  }
  return KeyFileRead::Read;
}

}  // namespace platform
