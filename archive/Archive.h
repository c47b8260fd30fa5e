// The generic archive handler: the host's archive interfaces, implemented once for any
// format, reaching the format only through the virtual Do* operations below. The base owns
// interface gating, the lock, the open/close life cycle, the archive-name extension, the
// code page for byte-string names, the option-name registry and the error state.
#pragma once

#include <string>
#include <vector>

#include "archive/ArchiveClass.h"
#include "archive/ArchiveDiagnostics.h"
#include "archive/Object.h"
#include "hashing/CodecsInfo.h"
#include "platform/Platform.h"

class Tkav7zUpdateCallback;

class Tkav7zArchive
    : public TkavImplements<Tkav7zObject, ISetCompressCodecsInfo, ISetProperties, IOutArchive,
                            IInArchiveGetStream, IArchiveGetRawProps, IArchiveOpenSeq,
                            IInArchive> {
 public:
  // Which optional operations a format class supplies itself (the gating of QueryInterface).
  enum Supplied : UInt32 {
    kSuppliesOpenSeq = 1,
    kSuppliesGetStream = 2,
    kSuppliesUpdateItems = 4,
    kSuppliesWriteArchive = 8,
  };

  explicit Tkav7zArchive(const Tkav7zArchiveClass &cls);
  ~Tkav7zArchive() override;

  // Makes an instance of a format class and runs its option reset once it is whole.
  template <class T>
  static Tkav7zObject *CreateInstance() {
    T *object = new T();
    try {
      object->ResetOptions();
    } catch (...) {
      delete object;
      throw;
    }
    return object;
  }

  HRESULT QueryInterfaceImpl(const GUID &iid, void **out) override;

  // IInArchive
  HRESULT KAV_STDCALL Open(IInStream *stream, const UInt64 *maxCheckStartPosition,
                           IArchiveOpenCallback *callback) override;
  HRESULT KAV_STDCALL Close() override;
  // IArchiveOpenSeq: the archive from a stream that only goes forward (standard input).
  HRESULT KAV_STDCALL OpenSeq(ISequentialInStream *stream) override;
  HRESULT KAV_STDCALL GetNumberOfItems(UInt32 *count) override;
  HRESULT KAV_STDCALL GetProperty(UInt32 index, PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL Extract(const UInt32 *indices, UInt32 count, Int32 testMode,
                              IArchiveExtractCallback *callback) override;
  HRESULT KAV_STDCALL GetArchiveProperty(PROPID id, PROPVARIANT *value) override;
  HRESULT KAV_STDCALL GetNumberOfProperties(UInt32 *count) override;
  HRESULT KAV_STDCALL GetPropertyInfo(UInt32 index, BSTR *name, PROPID *id,
                                      VARTYPE *type) override;
  HRESULT KAV_STDCALL GetNumberOfArchiveProperties(UInt32 *count) override;
  HRESULT KAV_STDCALL GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *id,
                                             VARTYPE *type) override;
  // IInArchiveGetStream
  HRESULT KAV_STDCALL GetStream(UInt32 index, ISequentialInStream **stream) override;
  // IArchiveGetRawProps
  HRESULT KAV_STDCALL GetParent(UInt32 index, UInt32 *parent, UInt32 *parentType) override;
  HRESULT KAV_STDCALL GetRawProp(UInt32 index, PROPID id, const void **data, UInt32 *size,
                                 UInt32 *propType) override;
  HRESULT KAV_STDCALL GetNumRawProps(UInt32 *count) override;
  HRESULT KAV_STDCALL GetRawPropInfo(UInt32 index, BSTR *name, PROPID *id) override;
  // IOutArchive
  HRESULT KAV_STDCALL UpdateItems(ISequentialOutStream *out, UInt32 count,
                                  IArchiveUpdateCallback *callback) override;
  HRESULT KAV_STDCALL GetFileTimeType(UInt32 *type) override;
  // ISetProperties
  HRESULT KAV_STDCALL SetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                                    UInt32 count) override;
  // ISetCompressCodecsInfo
  HRESULT KAV_STDCALL SetCompressCodecsInfo(ICompressCodecsInfo *info) override;

  const Tkav7zArchiveClass &Class() const noexcept { return ArchiveClass; }

  // Support operations for formats.
  void AddOptionName(const std::wstring &name);
  const std::wstring &GetArchiveExtension();
  // The file-name part of the host's name in lower case, folders left out; empty when the
  // host gives no name.
  const std::wstring &GetArchiveFileName();
  void SetErrorFlag(Byte flag) noexcept { Diagnostics.SetErrorFlag(flag); }
  // A warning shown with the opened archive: a bit of the warning flags (numbered as the
  // error flags' bits) and a text for kpidWarning; texts of several warnings are joined.
  // kNoFlag gives the text alone (for AddError too).
  void AddWarning(Byte flag, const std::wstring &text) { Diagnostics.AddWarning(flag, text); }
  static constexpr Byte kNoFlag = Tkav7zArchiveDiagnostics::kNoFlag;
  // An error of the opened archive: a bit of the error flags and a text for kpidError that
  // says what the flag alone cannot; texts of several errors are joined.
  void AddError(Byte flag, const std::wstring &text) { Diagnostics.AddError(flag, text); }
  // What a format's open gathered, after what is there.
  void AddDiagnostics(const Tkav7zArchiveDiagnostics &found) { Diagnostics.Add(found); }
  std::wstring BytesToUnicode(const std::string &bytes) const;
  // Raises platform::kUnmappableNameError for a text that the code page cannot hold as it is.
  std::string UnicodeToBytes(const std::wstring &text) const;

  bool IsOpen() const noexcept { return InStream || SequentialStream; }
  // The seekable stream of an archive opened by Open; null after OpenSeq.
  IInStream *GetInStream() const noexcept { return InStream.Get(); }
  // The forward-only stream of an archive opened by OpenSeq; null after Open.
  ISequentialInStream *GetSequentialStream() const noexcept { return SequentialStream.Get(); }
  UInt16 GetErrorFlags() const noexcept { return Diagnostics.ErrorFlags; }
  UInt16 GetWarningFlags() const noexcept { return Diagnostics.WarningFlags; }
  UInt32 GetCodePage() const noexcept { return CodePage; }
  const Tkav7zCompressCodecsInfo &GetCodecs() const noexcept { return Codecs; }

  virtual void ResetOptions() {}

 protected:
  virtual UInt32 SuppliedOperations() const { return 0; }

  virtual void DoOpenSeq();
  virtual void DoOpen(const UInt64 *maxCheckStartPosition, IArchiveOpenCallback *callback);
  virtual void DoGetStream(UInt32 index, ISequentialInStream **stream);
  virtual void DoExtract(const UInt32 *indices, UInt32 count, bool testMode,
                         IArchiveExtractCallback *callback);
  virtual void DoClose() {}
  virtual void DoGetNumberOfArchiveProperties(UInt32 *count);
  virtual void DoGetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type);
  virtual void DoGetArchiveProperty(PROPID id, PROPVARIANT *value);
  virtual void DoGetNumberOfItems(UInt32 *count);
  virtual void DoGetNumberOfProperties(UInt32 *count);
  virtual void DoGetPropertyInfo(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type);
  virtual void DoGetProperty(UInt32 index, PROPID id, PROPVARIANT *value);
  virtual void DoGetNumRawProps(UInt32 *count);
  virtual void DoGetRawPropInfo(UInt32 index, BSTR *name, PROPID *id);
  virtual void DoGetRawProp(UInt32 index, PROPID id, const void **data, UInt32 *size,
                            UInt32 *propType);
  virtual void DoGetParent(UInt32 index, UInt32 *parent, UInt32 *parentType);
  virtual void RegisterOptionNames() {}
  virtual void SetOption(const std::wstring &name, const PROPVARIANT &value);
  virtual void DoSetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                               UInt32 count);
  virtual void WriteArchive(ISequentialOutStream *out, UInt32 count,
                            Tkav7zUpdateCallback &callback);
  virtual void DoUpdateItems(ISequentialOutStream *out, UInt32 count,
                             IArchiveUpdateCallback *callback);
  virtual void DoGetFileTimeType(UInt32 *type);

  // Closes the archive and restores the option defaults; a DoClose failure still propagates.
  void Reset();

 private:
  void ReadArchiveName();
  bool ReadExtensionFromCallback(bool requireText);

  const Tkav7zArchiveClass &ArchiveClass;
  platform::RecursiveLock Lock;
  std::vector<std::wstring> OptionNames;
  bool OptionNamesRegistered = false;
  Tkav7zCompressCodecsInfo Codecs;
  TkavRef<IInStream> InStream;
  TkavRef<ISequentialInStream> SequentialStream;
  std::wstring ArchiveExtension;
  std::wstring ArchiveFileName;
  bool ArchiveExtensionKnown = false;
  UInt32 CodePage = 0;
  // Whether a "cp" option set CodePage; without one names are UTF-8.
  bool CodePageGiven = false;
  TkavRef<IArchiveOpenCallback> OpenCallback;
  Tkav7zArchiveDiagnostics Diagnostics;
  std::wstring ErrorType;
};

// Lower-cases the ASCII letters A to Z only.
std::wstring AsciiLowerCase(const std::wstring &text);
