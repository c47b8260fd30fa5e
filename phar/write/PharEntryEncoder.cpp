#include "phar/write/PharEntryEncoder.h"

#include <vector>

#include "hashing/CodecsInfo.h"
#include "hashing/HasherSearch.h"
#include "utils/Errors.h"

TPharEntryEncoder::TPharEntryEncoder(const Tkav7zCompressCodecsInfo &codecs,
                                     const TPharCompression &options) {
  Coder = FindEncoder(&codecs, options.MethodId());
  if (!Coder) RaiseOleSysError(kE_NOTIMPL);
  TkavRef<ICompressSetCoderProperties> properties;
  if (Coder.QueryTo(properties) >= 0 && properties) {
    // The level as the host's own formats hand it to the coder; the coder chooses its
    // passes, match finder and block size from it. Then what the kind's row adds.
    std::vector<PROPID> ids{kCoderPropLevel};
    std::vector<PROPVARIANT> values(1);
    values[0].vt = VT_UI4;
    values[0].ulVal = options.Level();
    for (const TPharCoderProperty &p : CompressionKind(options.Class()).CoderProperties) {
      ids.push_back(p.Id);
      PROPVARIANT &v = values.emplace_back();
      v.vt = VT_UI4;
      v.ulVal = p.Value;
    }
    CheckOk(properties->SetCoderProperties(ids.data(), values.data(),
                                           static_cast<UInt32>(ids.size())));
  }
  // Entries are compressed side by side, one per encoder: an encoder's own threads would
  // only compete with them, unless few entries are in flight (Encode says how many).
  if (Coder.QueryTo(CoderThreads) < 0 || !CoderThreads) CoderThreads.Reset();
  if (CoderThreads) CheckOk(CoderThreads->SetNumberOfThreads(1));
  CrcHasher = GetCRC32Hasher(&codecs);
  CrcIn = new Tkav7zHashSequentialInStream(CrcHasher.Get(), nullptr);
  SizeOut = new Tkav7zSizeSequentialOutStream();
}

TPharEncoded TPharEntryEncoder::Encode(Tkav7zTempStream *in, ISequentialOutStream *out,
                                       UInt32 threads) {
  if (CoderThreads && !ThreadsChosen) {
    if (threads != 1) CheckOk(CoderThreads->SetNumberOfThreads(threads));
    ThreadsChosen = true;
  }
  UInt64 size = 0;
  CheckOk(in->GetSize(&size));
  CheckOk(in->Seek(0, kSeekSet, nullptr));
  CrcHasher->Init();
  CrcIn->SetStream(in);
  SizeOut->SetStream(out);
  HRESULT hr = Coder->Code(CrcIn.Get(), SizeOut.Get(), &size, nullptr, nullptr);
  UInt64 read = 0;
  UInt64 written = 0;
  CrcIn->GetSize(&read);
  SizeOut->GetSize(&written);
  CrcIn->SetStream(nullptr);
  SizeOut->SetStream(nullptr);
  CheckOk(hr);
  // An encoder that stops before the end would leave bytes out of the entry.
  if (read != size) RaiseOleSysError(kE_FAIL);
  TPharEncoded result;
  result.CRC = FinalCRC32(CrcHasher.Get());
  result.PackSize = written;
  return result;
}
