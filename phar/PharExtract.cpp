#include "phar/PharArchive.h"

void Tkav7zPharArchive::DoGetStream(UInt32, ISequentialInStream **) {}
void Tkav7zPharArchive::DoExtract(const UInt32 *indices, UInt32 count, bool testMode,
                                  IArchiveExtractCallback *callback) {
  Tkav7zArchive::DoExtract(indices, count, testMode, callback);
}
