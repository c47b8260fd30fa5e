// The errors the system reports, as the plug-in carries them: a failed system call with its
// Win32 error code on every platform (errno mapped on POSIX), and an HRESULT from a COM call.
#pragma once

#include <exception>

#include "interfaces/Host.h"

// Carries an HRESULT, success codes included (a stream routine's S_FALSE raised as 1).
class EOleSysError : public std::exception {
 public:
  explicit EOleSysError(HRESULT code) noexcept : ErrorCode(code) {}
  const char *what() const noexcept override { return ""; }
  HRESULT ErrorCode;
};

// A failed system call, with the Win32 error code that describes it.
class EOSError : public std::exception {
 public:
  explicit EOSError(UInt32 code) noexcept : ErrorCode(code) {}
  const char *what() const noexcept override { return ""; }
  UInt32 ErrorCode;
};

namespace platform {

// The calling thread's last operating-system error as a Win32 code (errno mapped on POSIX:
// ENOSPC reads 112, EACCES 5, ENOENT 2, ...).
UInt32 LastOSErrorCode() noexcept;
UInt32 Win32CodeFromErrno(int err) noexcept;
// Raises EOSError with the last error code.
[[noreturn]] void RaiseLastOSError();

}  // namespace platform
