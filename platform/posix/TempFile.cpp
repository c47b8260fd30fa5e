#include "platform/TempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "platform/Platform.h"
#include "platform/OSError.h"

namespace platform {
namespace {

[[noreturn]] void RaiseErrno(int err) { throw EOSError(Win32CodeFromErrno(err)); }

std::string TempDirectory() {
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  return dir;
}

// The file system cannot make unnamed files: make a named one and unlink it at once, so the
// name exists only for the moment between the two calls.
int CreateNamedThenUnlink(const std::string &dir) {
  std::string path = dir + "/kav7z-XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno);
  if (unlink(path.c_str()) != 0) {
    int err = errno;
    close(fd);
    RaiseErrno(err);
  }
  return fd;
}

}  // namespace

void TempFile::Create() {
  Close();
  std::string dir = TempDirectory();
  // O_EXCL keeps the unnamed file from ever being linked into the directory.
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    int err = errno;
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) RaiseErrno(err);
    fd = CreateNamedThenUnlink(dir);
  }
  Handle = fd;
}

UInt32 TempFile::WriteAt(UInt64 offset, const void *data, UInt32 size) {
  const char *p = static_cast<const char *>(data);
  UInt32 done = 0;
  // pwrite may stop short (a signal, a disk filling up); the next call then tells why.
  while (done < size) {
    ssize_t n = pwrite(static_cast<int>(Handle), p + done, size - done,
                       static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<UInt32>(n);
  }
  return done;
}

UInt32 TempFile::ReadAt(UInt64 offset, void *data, UInt32 size) {
  char *p = static_cast<char *>(data);
  UInt32 done = 0;
  while (done < size) {
    ssize_t n = pread(static_cast<int>(Handle), p + done, size - done,
                      static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<UInt32>(n);
  }
  return done;
}

void TempFile::Close() noexcept {
  if (!IsOpen()) return;
  close(static_cast<int>(Handle));
  Handle = kInvalidHandle;
}

UInt64 TempSpaceFree() noexcept {
  try {
    struct statvfs fs {};
    if (statvfs(TempDirectory().c_str(), &fs) != 0) return 0;
    return static_cast<UInt64>(fs.f_bavail) * fs.f_frsize;
  } catch (...) {
    return 0;
  }
}

}  // namespace platform
