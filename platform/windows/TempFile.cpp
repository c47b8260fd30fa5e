#include "platform/TempFile.h"

#include <objbase.h>

#include <cwchar>
#include <string>

#include "platform/Platform.h"
#include "platform/OSError.h"

namespace platform {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::wstring TempDirectory() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (length == 0) RaiseLastOSError();
  // A longer path: the answer is the room needed, terminator included.
  if (length > dir.size()) {
    dir.assign(length, L'\0');
    length = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    if (length == 0) RaiseLastOSError();
    // On success the length leaves out the terminator, so it is below the buffer size; otherwise
    // the path grew between the two calls.
    if (length >= dir.size()) throw EOSError(ERROR_BUFFER_OVERFLOW);
  }
  dir.resize(length);
  return dir;
}

std::wstring GuidText(const GUID &g) {
  // Braces, 32 hex digits and 4 hyphens make 38 characters, plus the terminator.
  wchar_t text[39];
  std::swprintf(text, 39, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The offset of a positioned read or write: with it the call leaves the handle's own
// position out, so that a read and a write may run at once on two threads.
OVERLAPPED At(UInt64 offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

void TempFile::Create() {
  Close();
  std::wstring path = TempDirectory();
  GUID id;
  if (const HRESULT hr = CoCreateGuid(&id); hr < 0) throw EOleSysError(hr);
  path += GuidText(id);
  // Share mode 0 keeps others from opening the file while this handle is open.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseLastOSError();
  Handle = reinterpret_cast<std::intptr_t>(h);
}

UInt32 TempFile::WriteAt(UInt64 offset, const void *data, UInt32 size) {
  OVERLAPPED at = At(offset);
  DWORD written = 0;
  if (!WriteFile(AsHandle(Handle), data, size, &written, &at)) RaiseLastOSError();
  return written;
}

UInt32 TempFile::ReadAt(UInt64 offset, void *data, UInt32 size) {
  OVERLAPPED at = At(offset);
  DWORD read = 0;
  if (!ReadFile(AsHandle(Handle), data, size, &read, &at)) {
    // A positioned read from the end on reports the end as an error.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    RaiseLastOSError();
  }
  return read;
}

void TempFile::Close() noexcept {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(Handle));
  // Resetting the handle makes a second Close do nothing.
  Handle = kInvalidHandle;
}

UInt64 TempSpaceFree() noexcept {
  try {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(TempDirectory().c_str(), &available, nullptr, nullptr)) return 0;
    return available.QuadPart;
  } catch (...) {
    return 0;
  }
}

}  // namespace platform
