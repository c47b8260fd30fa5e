#include "phar/PharArchive.h"

void Tkav7zPharArchive::WriteArchive(ISequentialOutStream *out, UInt32 count,
                                     Tkav7zUpdateCallback &callback) {
  Tkav7zArchive::WriteArchive(out, count, callback);
}
