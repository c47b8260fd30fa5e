// Streams that hash what flows through them: the input variant wraps a source, the output
// variant a destination. Only the bytes the wrapped stream actually delivered or accepted are
// counted and fed to the hasher, and a failing call changes neither; a partial transfer is
// passed on, not retried (the stream routines loop). Without a wrapped stream the variants are
// a hashing sink or a hashing pass over the caller's buffer.
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

KAV_INTERFACE(IStreamGetHash, IUnknown,
              GUID{0x80590337, 0xF4A9, 0x494D, {0x8A, 0xC9, 0x9E, 0x22, 0x62, 0xC1, 0x79, 0x11}})
  // Writes the hasher's digest; digest must hold the hasher's GetDigestSize bytes.
  KAV_METHOD(void, GetHash)(Byte *digest) KAV_PURE;
KAV_INTERFACE_END

KAV_INTERFACE(Ikav7zHashSequentialInStream, ISequentialInStream,
              GUID{0xB17D6009, 0xF45C, 0x4184, {0x86, 0x99, 0x6A, 0x44, 0xBD, 0x77, 0x43, 0x02}})
  // Aims the stream at another source and restarts the count; the hasher keeps its state
  // until the caller runs its Init.
  KAV_METHOD(void, SetStream)(ISequentialInStream *stream) KAV_PURE;
KAV_INTERFACE_END

class Tkav7zHashSequentialStream
    : public TkavImplements<TkavInterfacedObject, IStreamGetSize, IStreamGetHash> {
 public:
  // Starts a new digest on the hasher, which must be given.
  explicit Tkav7zHashSequentialStream(IHasher *hasher);

  HRESULT KAV_STDCALL GetSize(UInt64 *size) override;
  void KAV_STDCALL GetHash(Byte *digest) override { Hasher->Final(digest); }

 protected:
  // Counts and hashes n bytes that passed with result hr.
  void Passed(HRESULT hr, const void *data, UInt32 n) {
    if (hr != kS_OK || n == 0) return;
    Size += n;
    Hasher->Update(data, n);
  }

  TkavRef<IHasher> Hasher;
  UInt64 Size = 0;
};

class Tkav7zHashSequentialInStream
    : public TkavImplements<Tkav7zHashSequentialStream, Ikav7zHashSequentialInStream> {
 public:
  Tkav7zHashSequentialInStream(IHasher *hasher, ISequentialInStream *stream);

  void KAV_STDCALL SetStream(ISequentialInStream *stream) override;
  HRESULT KAV_STDCALL Read(void *data, UInt32 size, UInt32 *processed) override;

 private:
  TkavRef<ISequentialInStream> Stream;
};

class Tkav7zHashSequentialOutStream
    : public TkavImplements<Tkav7zHashSequentialStream, ISequentialOutStream> {
 public:
  Tkav7zHashSequentialOutStream(IHasher *hasher, ISequentialOutStream *stream);

  HRESULT KAV_STDCALL Write(const void *data, UInt32 size, UInt32 *processed) override;

 protected:
  TkavRef<ISequentialOutStream> Stream;
};
