#include "phar/read/PharDecode.h"

#include "phar/format/CompressionKind.h"
#include "phar/format/Layout.h"
#include "utils/CoderStreams.h"
#include "utils/Errors.h"

UInt64 PharDecoderMethod(UInt32 flags) noexcept {
  return IsCompressed(flags) ? CompressionKind(CompressionClassOf(flags)).MethodId
                             : kMethodCopy;
}

TPharDecodeRun RunPharDecoder(ICompressCoder *decoder, ISequentialInStream *packed,
                              UInt64 packSize, ISequentialOutStream *out, UInt64 size,
                              Tkav7zProgress *progress) {
  TkavRef<Tkav7zLimitedInStream> in = MakeRef<Tkav7zLimitedInStream>(packed, packSize, progress);
  TkavRef<Tkav7zBoundedOutStream> bounded = MakeRef<Tkav7zBoundedOutStream>(out, size);
  TPharDecodeRun run;
  // No output size is given: the decoder runs to the end of the compressed stream, so that
  // data that decodes past `size` is seen (and stopped by the bounded stream).
  run.Code = decoder->Code(in.Get(), bounded.Get(), &packSize, nullptr, nullptr);
  CheckOk(in->Failure());
  CheckOk(bounded->Failure());
  run.Overflowed = bounded->Overflowed();
  run.Written = bounded->Written();
  run.Delivered = run.Consumed = in->Delivered();
  run.SourceEnded = in->SourceEnded();
  TkavRef<ICompressGetInStreamProcessedSize> processed;
  if (run.Code == kS_FALSE && TkavRef<ICompressCoder>(decoder).QueryTo(processed) == kS_OK &&
      processed) {
    UInt64 n = 0;
    if (processed->GetInStreamProcessedSize(&n) == kS_OK) run.Consumed = n;
  }
  return run;
}

Int32 PharDecodeResult(const TPharDecodeRun &run, UInt64 packSize, UInt64 size) {
  if (run.Overflowed) return OperationResult::kDataError;
  if (run.Code == kS_OK)
    return run.Written < size ? OperationResult::kUnexpectedEnd : OperationResult::kOK;
  if (run.Code == kE_NOTIMPL) return OperationResult::kUnsupportedMethod;
  if (run.Code != kS_FALSE) RaiseOleSysError(run.Code);
  // Damaged data, or data that ends inside the compressed stream: the decoder tells which
  // only by how far it read.
  return run.SourceEnded || run.Consumed >= packSize ? OperationResult::kUnexpectedEnd
                                                     : OperationResult::kDataError;
}

Int32 DecodePharEntry(ICompressCoder *decoder, ISequentialInStream *packed, UInt64 packSize,
                      ISequentialOutStream *out, UInt64 size, Tkav7zProgress *progress) {
  return PharDecodeResult(RunPharDecoder(decoder, packed, packSize, out, size, progress),
                          packSize, size);
}
