// A scratch file that only this process can reach and that the system removes when it is
// closed, or when the process ends without closing it. Windows names it by a new GUID in the
// user's temporary directory and opens it exclusively, delete-on-close; POSIX makes it without
// any name at all ($TMPDIR, else /tmp, mode 0600).
//
// Every failed system call raises EOSError with its Win32 code (a full disk reads 112).
#pragma once

#include <cstdint>

#include "interfaces/Host.h"

namespace platform {

class TempFile {
 public:
  TempFile() noexcept = default;
  ~TempFile() { Close(); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  bool IsOpen() const noexcept { return Handle != kInvalidHandle; }
  // Makes a new, empty file; the current one must be closed.
  void Create();
  // Writes at an absolute offset; returns the count the system accepted, which is less than
  // size only when it wrote less without reporting an error.
  UInt32 WriteAt(UInt64 offset, const void *data, UInt32 size);
  // Reads at an absolute offset; fewer bytes than size only at the end of the file. A read
  // and a write may run at once, on two threads.
  UInt32 ReadAt(UInt64 offset, void *data, UInt32 size);
  // Closes the file, which removes it.
  void Close() noexcept;

 private:
  static constexpr std::intptr_t kInvalidHandle = -1;
  std::intptr_t Handle = kInvalidHandle;
};

// The bytes this user may still write on the file system that holds the temporary files;
// 0 when the system does not tell.
UInt64 TempSpaceFree() noexcept;

}  // namespace platform
