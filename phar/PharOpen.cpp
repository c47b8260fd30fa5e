#include "phar/PharArchive.h"

void Tkav7zPharArchive::DoOpen(const UInt64 *maxCheckStartPosition, IArchiveOpenCallback *callback) {
  Tkav7zArchive::DoOpen(maxCheckStartPosition, callback);
}
