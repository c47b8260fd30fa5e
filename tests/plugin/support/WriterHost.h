// Playing the host's side of `7z a` and `7z u` against the built plug-in: a handler, its
// options, an optional old archive opened on it, and one UpdateItems call into memory.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "testhost/HostBstr.h"
#include "testhost/MemoryStreams.h"
#include "testhost/OpenCallback.h"
#include "testhost/PharBuilder.h"
#include "testhost/UpdateCallback.h"

namespace testhost {

// One option as the host passes it: digits as VT_UI4, other text as VT_BSTR, no value empty.
struct TOption {
  std::wstring Name;
  enum { kEmpty, kNumber, kText } Kind = kEmpty;
  UInt32 Number = 0;
  std::wstring Text;

  static TOption Num(std::wstring name, UInt32 n) { return {std::move(name), kNumber, n, {}}; }
  static TOption Str(std::wstring name, std::wstring text) {
    return {std::move(name), kText, 0, std::move(text)};
  }
  static TOption None(std::wstring name) { return {std::move(name), kEmpty, 0, {}}; }
};

inline std::vector<Byte> Bytes(const std::string &s) { return std::vector<Byte>(s.begin(), s.end()); }
inline std::string Text(const std::vector<Byte> &b) { return std::string(b.begin(), b.end()); }

// The writer's refusals as each host prints them in words: "Write protected." and
// "Request not supported." on Windows, "Read-only file system" and "Operation not
// supported" (the host's errno facility) on POSIX.
// A name PHP cannot read prints as "Invalid name." and "Invalid argument", one that is not
// UTF-8 as "No Unicode translation." and "Invalid or incomplete multibyte or wide character",
// a name another entry has as "File exists." and "File exists", a stub without its
// terminator as "Bad format." and "Exec format error" (Wine's words and Linux's), an update
// that would leave no entry as "No more data available." and "No data available", a size
// past a field's as "Error #800700DF" (Wine has no text for it) and "File too large".
#ifdef _WIN32
constexpr HRESULT kReadOnlyArchiveRefusal = static_cast<HRESULT>(0x80070013u);
constexpr HRESULT kSymbolicLinkRefusal = static_cast<HRESULT>(0x80070032u);
constexpr HRESULT kInvalidNameRefusal = static_cast<HRESULT>(0x8007007Bu);
constexpr HRESULT kNotUtf8NameRefusal = static_cast<HRESULT>(0x80070459u);
constexpr HRESULT kNameExistsRefusal = static_cast<HRESULT>(0x80070050u);
constexpr HRESULT kStubWithoutTerminatorRefusal = static_cast<HRESULT>(0x8007000Bu);
constexpr HRESULT kNoEntriesRefusal = static_cast<HRESULT>(0x80070103u);
constexpr HRESULT kFileTooLargeRefusal = static_cast<HRESULT>(0x800700DFu);
#else
constexpr HRESULT kReadOnlyArchiveRefusal = static_cast<HRESULT>(0x8800001Eu);
constexpr HRESULT kSymbolicLinkRefusal = static_cast<HRESULT>(0x8800005Fu);
constexpr HRESULT kInvalidNameRefusal = static_cast<HRESULT>(0x88000016u);
constexpr HRESULT kNotUtf8NameRefusal = static_cast<HRESULT>(0x88000054u);
constexpr HRESULT kNameExistsRefusal = static_cast<HRESULT>(0x88000011u);
constexpr HRESULT kStubWithoutTerminatorRefusal = static_cast<HRESULT>(0x88000008u);
constexpr HRESULT kNoEntriesRefusal = static_cast<HRESULT>(0x8800003Du);
constexpr HRESULT kFileTooLargeRefusal = static_cast<HRESULT>(0x8800001Bu);
#endif

// A new file holding `text`. Without `mode` it has no POSIX attributes, as the Windows host
// passes files, and gets the writer's default permissions.
inline TUpdateItem Plain(std::wstring path, const std::string &text,
                         std::optional<UInt32> mode = std::nullopt) {
  TUpdateItem item = TUpdateItem::File(std::move(path), Bytes(text));
  item.PosixAttrib = mode;
  return item;
}

constexpr const char *kDefaultStub = "<?php\r\n__HALT_COMPILER(); ?>\r\n";

// The archive a new update should produce, for a byte-for-byte comparison: the default stub,
// API version 1.1.0, the signature flag and a SHA-256 trailer unless the test changes them.
inline TPharBuilder NewArchiveBuilder() {
  TPharBuilder b;
  b.Stub = kDefaultStub;
  b.ApiVersion[0] = 0x11;
  b.ApiVersion[1] = 0x00;
  b.Signed = true;
  b.SignatureType = 3;
  return b;
}

class THandler {
 public:
  THandler() {
    TPluginLoader &plugin = LoadedPlugin();
    if (!plugin.Loaded()) return;
    plugin.CreateObject(&kPharClassId, &IInArchive::iid, In.OutVoid());
    if (In) {
      In->QueryInterface(IOutArchive::iid, Out.OutVoid());
      In->QueryInterface(ISetProperties::iid, Props.OutVoid());
    }
  }

  bool Ready() const { return In && Out && Props; }

  HRESULT SetOptions(const std::vector<TOption> &options) {
    std::vector<const wchar_t *> names;
    std::vector<PROPVARIANT> values(options.size());
    for (size_t i = 0; i < options.size(); ++i) {
      names.push_back(options[i].Name.c_str());
      PROPVARIANT &v = values[i];
      v = PROPVARIANT{};
      v.vt = VT_EMPTY;
      if (options[i].Kind == TOption::kNumber) {
        v.vt = VT_UI4;
        v.ulVal = options[i].Number;
      } else if (options[i].Kind == TOption::kText) {
        v.vt = VT_BSTR;
        v.bstrVal = HostAllocBstr(options[i].Text);
      }
    }
    HRESULT hr = Props->SetProperties(names.data(), values.data(),
                                      static_cast<UInt32>(options.size()));
    for (PROPVARIANT &v : values) HostClearValue(v);
    return hr;
  }

  HRESULT Open(const std::vector<Byte> &archive, const std::wstring &name = L"old.phar") {
    OldArchive = MakeHost<TMemoryInStream>(archive);
    auto callback = MakeHost<TOpenCallback>(name);
    UInt64 maxCheck = 0;
    return In->Open(OldArchive.Get(), &maxCheck, callback.Get());
  }

  HRESULT Update(TUpdateCallback *callback, TMemoryOutStream *out) {
    return Out->UpdateItems(out, static_cast<UInt32>(callback->Items.size()), callback);
  }

  THostRef<IInArchive> In;
  THostRef<IOutArchive> Out;
  THostRef<ISetProperties> Props;
  THostRef<TMemoryInStream> OldArchive;
};

// What one UpdateItems call gave.
struct TWritten {
  HRESULT Result = kE_FAIL;
  std::vector<Byte> Bytes;
  THostRef<TUpdateCallback> Callback;
};

// One UpdateItems call of a new handler into memory: an update of `old` when given, which is
// opened first and then gets the options, as the host does (Open restores their defaults);
// otherwise a new archive.
inline TWritten Write(const std::vector<Byte> *old, std::vector<TUpdateItem> items,
                      const std::vector<TOption> &options) {
  TWritten w;
  THandler h;
  if (!h.Ready()) return w;
  if (old != nullptr) {
    w.Result = h.Open(*old);
    if (w.Result != kS_OK) return w;
  }
  if (!options.empty()) {
    w.Result = h.SetOptions(options);
    if (w.Result != kS_OK) return w;
  }
  w.Callback = MakeHost<TUpdateCallback>(std::move(items));
  auto out = MakeHost<TMemoryOutStream>();
  w.Result = h.Update(w.Callback.Get(), out.Get());
  w.Bytes = out->Data;
  return w;
}

inline TWritten WriteNew(std::vector<TUpdateItem> items, const std::vector<TOption> &options = {}) {
  return Write(nullptr, std::move(items), options);
}

inline TWritten WriteUpdate(const std::vector<Byte> &old, std::vector<TUpdateItem> items,
                            const std::vector<TOption> &options = {}) {
  return Write(&old, std::move(items), options);
}

// Our own reader's view of a written archive.
struct TReopened {
  HRESULT OpenResult = kE_FAIL;
  UInt32 ErrorFlags = 0xFFFFFFFFu;
  // The verified digest in hex; empty unless the reader checked it.
  std::wstring Signature;
  std::vector<std::wstring> Paths;
  std::vector<std::vector<Byte>> Contents;
};

inline std::wstring StringProperty(IInArchive *in, UInt32 index, PROPID id) {
  THostValue v;
  in->GetProperty(index, id, v.Ptr());
  return v->vt == VT_BSTR ? HostBstrText(v->bstrVal) : std::wstring();
}

inline TReopened Reopen(const std::vector<Byte> &archive) {
  TReopened r;
  THandler h;
  if (!h.Ready()) return r;
  r.OpenResult = h.Open(archive, L"new.phar");
  if (r.OpenResult != kS_OK) return r;
  THostValue flags;
  h.In->GetArchiveProperty(kpidErrorFlags, flags.Ptr());
  if (flags->vt == VT_UI4) r.ErrorFlags = flags->ulVal;
  THostValue sig;
  h.In->GetArchiveProperty(kpidUserDefined + 1, sig.Ptr());
  if (sig->vt == VT_BSTR) r.Signature = HostBstrText(sig->bstrVal);
  THostRef<IInArchiveGetStream> getStream;
  h.In->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid());
  UInt32 count = 0;
  h.In->GetNumberOfItems(&count);
  for (UInt32 i = 0; i < count; ++i) {
    r.Paths.push_back(StringProperty(h.In.Get(), i, kpidPath));
    std::vector<Byte> content;
    THostRef<ISequentialInStream> s;
    if (getStream && getStream->GetStream(i, s.Out()) == kS_OK && s) {
      Byte buf[65536];
      for (;;) {
        UInt32 n = 0;
        if (s->Read(buf, sizeof buf, &n) != kS_OK || n == 0) break;
        content.insert(content.end(), buf, buf + n);
      }
    }
    r.Contents.push_back(std::move(content));
  }
  return r;
}

}  // namespace testhost
