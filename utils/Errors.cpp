/*
 * Raises failures as exceptions and turns a caught one back into an HRESULT. ExceptionToHResult
 * rethrows the stored exception so that its catch clauses can sort it by type.
 */
#include "utils/Errors.h"

#include "platform/HostErrors.h"

void RaiseOleSysError(HRESULT hr) { throw EOleSysError(hr); }

HRESULT CheckHResult(HRESULT hr) {
  // Only negative codes raise, so S_FALSE (1) passes here, while CheckOk raises it.
  if (hr < 0) RaiseOleSysError(hr);
  return hr;
}

void CheckOk(HRESULT hr) {
  if (hr != kS_OK) RaiseOleSysError(hr);
}

void CheckPointer(const void *p) {
  if (p == nullptr) throw EInvalidPointer();
}

void CheckArgument(bool condition) {
  if (!condition) throw EInvalidArgument();
}

HRESULT ExceptionToHResult(const std::exception_ptr &e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const EAbort &) {
    return kE_CANCELLED;
  } catch (const EOleSysError &x) {
    return x.ErrorCode;
  } catch (const std::bad_alloc &) {
    return kE_OUTOFMEMORY;
  } catch (const EOSError &x) {
    return platform::HResultFromOSError(x.ErrorCode);
  } catch (const EInvalidArgument &) {
    return kE_INVALIDARG;
  } catch (const EInvalidPointer &) {
    return kE_POINTER;
  } catch (...) {
    // An exception escaping this noexcept function would end the process.
    return kE_UNEXPECTED;
  }
}

HRESULT CurrentExceptionToHResult() noexcept { return ExceptionToHResult(std::current_exception()); }
