// The error model: failures travel as exceptions inside the plug-in and become one HRESULT
// at every boundary to the host.
#pragma once

#include <exception>
#include <new>

#include "interfaces/Host.h"
#include "platform/OSError.h"

// A silent cancel. Nothing in the plug-in raises it; one that reaches a boundary all the
// same becomes E_CANCELLED.
class EAbort : public std::exception {
 public:
  const char *what() const noexcept override { return ""; }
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
