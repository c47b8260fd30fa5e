/*
 * Keeps a scratch file in the user's temporary directory, read and written at explicit offsets.
 * Create must succeed before ReadAt or WriteAt, which use the one handle and its file pointer.
 * Closing that handle also deletes the file. Apart from Close, failures are thrown as exceptions.
 */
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

void MoveTo(HANDLE h, UInt64 offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h, distance, nullptr, FILE_BEGIN)) RaiseLastOSError();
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
  HANDLE h = AsHandle(Handle);
  // Moving and writing are two steps on a shared file pointer, so concurrent calls on one object
  // need outside locking.
  MoveTo(h, offset);
  DWORD written = 0;
  if (!WriteFile(h, data, size, &written, nullptr)) RaiseLastOSError();
  return written;
}

UInt32 TempFile::ReadAt(UInt64 offset, void *data, UInt32 size) {
  HANDLE h = AsHandle(Handle);
  MoveTo(h, offset);
  DWORD read = 0;
  // Reading at or past the end succeeds with 0 bytes, so callers must check the count.
  if (!ReadFile(h, data, size, &read, nullptr)) RaiseLastOSError();
  return read;
}

void TempFile::Close() noexcept {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(Handle));
  // Resetting the handle makes a second Close do nothing.
  Handle = kInvalidHandle;
}

}  // namespace platform
