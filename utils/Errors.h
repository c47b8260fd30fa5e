// The error model: failures travel as exceptions inside the plug-in and become one HRESULT
// at every boundary to the host.
#pragma once

#include <exception>
#include <new>

#include "interfaces/Host.h"

// Carries an HRESULT, success codes included (a stream routine's S_FALSE raised as 1).
class EOleSysError : public std::exception {
 public:
  explicit EOleSysError(HRESULT code) noexcept : ErrorCode(code) {}
  const char *what() const noexcept override { return ""; }
  HRESULT ErrorCode;
};

// A silent cancel.
class EAbort : public std::exception {
 public:
  const char *what() const noexcept override { return ""; }
};

// A failed system call, with the Win32 error code that describes it.
class EOSError : public std::exception {
 public:
  explicit EOSError(UInt32 code) noexcept : ErrorCode(code) {}
  const char *what() const noexcept override { return ""; }
  UInt32 ErrorCode;
};

class EInvalidArgument : public std::exception {
 public:
  const char *what() const noexcept override { return ""; }
};

class EInvalidPointer : public std::exception {
 public:
  const char *what() const noexcept override { return ""; }
};

[[noreturn]] void RaiseOleSysError(HRESULT hr);
// Returns success codes unchanged and raises failures.
HRESULT CheckHResult(HRESULT hr);
// Raises any result other than S_OK.
void CheckOk(HRESULT hr);
void CheckPointer(const void *p);
void CheckArgument(bool condition);

HRESULT ExceptionToHResult(const std::exception_ptr &e) noexcept;
// The HRESULT of the exception being handled; only valid inside a catch block.
HRESULT CurrentExceptionToHResult() noexcept;

// The frame of every method the host calls: run the body, map any exception.
template <class Body>
HRESULT GuardHResult(Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return CurrentExceptionToHResult();
  }
}
