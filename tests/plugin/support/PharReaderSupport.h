// Opening an archive through the built plug-in as the host does, and reading what it shows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "testhost/ExtractCallback.h"
#include "testhost/HostBstr.h"
#include "testhost/MemoryStreams.h"
#include "testhost/OpenCallback.h"
#include "testhost/PharBuilder.h"

namespace testhost {

constexpr UInt32 kAllPharItems = 0xFFFFFFFFu;
constexpr PROPID kpidHasMetadata = 0x10000;
constexpr PROPID kpidSignature = 0x10001;

inline std::vector<Byte> Bytes(const std::string &s) { return std::vector<Byte>(s.begin(), s.end()); }

// A property value as the test reads it: the tag, and the text or the number.
struct TPropValue {
  VARTYPE Type = VT_EMPTY;
  std::wstring Text;
  UInt64 Number = 0;

  static TPropValue Of(const PROPVARIANT &p) {
    TPropValue v;
    v.Type = p.vt;
    switch (p.vt) {
      case VT_BSTR: v.Text = HostBstrText(p.bstrVal); break;
      case VT_UI4: v.Number = p.ulVal; break;
      case VT_UI8: v.Number = p.uhVal.QuadPart; break;
      // Anything but the two proper values shows as 99.
      case VT_BOOL: v.Number = p.boolVal == VARIANT_TRUE ? 1 : (p.boolVal == VARIANT_FALSE ? 0 : 99); break;
      case VT_FILETIME:
        v.Number = (static_cast<UInt64>(p.filetime.dwHighDateTime) << 32) | p.filetime.dwLowDateTime;
        break;
      default: break;
    }
    return v;
  }
  std::optional<std::wstring> AsText() const {
    if (Type != VT_BSTR) return std::nullopt;
    return Text;
  }
  std::optional<UInt64> AsNumber() const {
    if (Type == VT_EMPTY || Type == VT_BSTR) return std::nullopt;
    return Number;
  }
};

// A handler over one archive in memory, opened under a file name.
class TPharUnderTest {
 public:
  TPharUnderTest() {
    TPluginLoader &plugin = LoadedPlugin();
    if (plugin.Loaded())
      plugin.CreateObject(&kPharClassId, &IInArchive::iid, Archive.OutVoid());
  }
  ~TPharUnderTest() {
    if (Archive) Archive->Close();
  }

  // The name code page, as the host's -mcp switch sets it before Open.
  HRESULT SetCodePage(UInt32 codePage) {
    THostRef<ISetProperties> props;
    EXPECT_EQ(Archive->QueryInterface(ISetProperties::iid, props.OutVoid()), kS_OK);
    const wchar_t *names[] = {L"cp"};
    PROPVARIANT value{};
    value.vt = VT_UI4;
    value.ulVal = codePage;
    return props->SetProperties(names, &value, 1);
  }

  // A text option, as the host's -mNAME=TEXT sets it before Open.
  HRESULT SetTextOption(const wchar_t *name, const std::wstring &text) {
    THostRef<ISetProperties> props;
    EXPECT_EQ(Archive->QueryInterface(ISetProperties::iid, props.OutVoid()), kS_OK);
    const wchar_t *names[] = {name};
    PROPVARIANT value{};
    value.vt = VT_BSTR;
    value.bstrVal = HostAllocBstr(text);
    const HRESULT hr = props->SetProperties(names, &value, 1);
    HostFreeBstr(value.bstrVal);
    return hr;
  }

  HRESULT Open(std::vector<Byte> bytes, const std::wstring &name = L"x.phar",
               bool offerName = true) {
    Stream = MakeHost<TMemoryInStream>(std::move(bytes));
    Callback = MakeHost<TOpenCallback>(name, offerName);
    const UInt64 maxCheck = 0;
    return Archive->Open(Stream.Get(), &maxCheck, Callback.Get());
  }
  HRESULT Open(const TPharBuilder &b) { return Open(b.Build()); }

  UInt32 Count() {
    UInt32 n = 0;
    EXPECT_EQ(Archive->GetNumberOfItems(&n), kS_OK);
    return n;
  }

  // An item property; Type VT_EMPTY when the handler left it empty.
  TPropValue Prop(UInt32 index, PROPID id) {
    THostValue v;
    EXPECT_EQ(Archive->GetProperty(index, id, v.Ptr()), kS_OK);
    return TPropValue::Of(*v);
  }
  TPropValue ArcProp(PROPID id) {
    THostValue v;
    EXPECT_EQ(Archive->GetArchiveProperty(id, v.Ptr()), kS_OK);
    return TPropValue::Of(*v);
  }

  std::optional<std::wstring> Text(UInt32 index, PROPID id) { return Prop(index, id).AsText(); }
  std::optional<std::wstring> ArcText(PROPID id) { return ArcProp(id).AsText(); }
  std::optional<UInt64> Number(UInt32 index, PROPID id) { return Prop(index, id).AsNumber(); }
  std::optional<UInt64> ArcNumber(PROPID id) { return ArcProp(id).AsNumber(); }
  std::wstring Path(UInt32 index) { return Text(index, kpidPath).value_or(L"<none>"); }

  UInt32 ErrorFlags() { return static_cast<UInt32>(ArcNumber(kpidErrorFlags).value_or(0xFFFF)); }

  // Extract or test through a recording callback.
  THostRef<TExtractCallback> Extract(std::vector<UInt32> indices, bool test = false,
                                     HRESULT expected = kS_OK) {
    THostRef<TExtractCallback> cb = MakeHost<TExtractCallback>();
    Configure(*cb.Get());
    EXPECT_EQ(Run(cb, indices, test), expected);
    return cb;
  }
  HRESULT Run(THostRef<TExtractCallback> &cb, const std::vector<UInt32> &indices, bool test) {
    if (indices.size() == 1 && indices[0] == kAllPharItems)
      return Archive->Extract(nullptr, kAllPharItems, test ? 1 : 0, cb.Get());
    static const UInt32 kNone = 0;
    return Archive->Extract(indices.empty() ? &kNone : indices.data(),
                            static_cast<UInt32>(indices.size()), test ? 1 : 0, cb.Get());
  }
  // Every item in ascending order, as the real host asks.
  THostRef<TExtractCallback> ExtractAll(bool test = false) {
    std::vector<UInt32> all;
    for (UInt32 i = 0; i < Count(); ++i) all.push_back(i);
    return Extract(all, test);
  }

  // GetStream of IInArchiveGetStream; the bytes, or nothing when no stream came.
  std::optional<std::vector<Byte>> ItemStream(UInt32 index, HRESULT *result = nullptr) {
    THostRef<IInArchiveGetStream> getStream;
    EXPECT_EQ(Archive->QueryInterface(IInArchiveGetStream::iid, getStream.OutVoid()), kS_OK);
    THostRef<ISequentialInStream> in;
    const HRESULT hr = getStream->GetStream(index, in.Out());
    if (result) *result = hr;
    if (!in) return std::nullopt;
    std::vector<Byte> out;
    Byte chunk[4096];
    for (;;) {
      UInt32 got = 0;
      EXPECT_EQ(in->Read(chunk, sizeof chunk, &got), kS_OK);
      if (got == 0) break;
      out.insert(out.end(), chunk, chunk + got);
    }
    return out;
  }

  std::function<void(TExtractCallback &)> Configure = [](TExtractCallback &) {};
  THostRef<IInArchive> Archive;
  THostRef<TMemoryInStream> Stream;
  THostRef<TOpenCallback> Callback;

};

}  // namespace testhost
