#include "phar/PharArchive.h"

bool Tkav7zPharArchive::IsReadOnly() const { return true; }
void Tkav7zPharArchive::DoGetNumberOfArchiveProperties(UInt32 *) {}
void Tkav7zPharArchive::DoGetArchivePropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) {}
void Tkav7zPharArchive::DoGetArchiveProperty(PROPID, PROPVARIANT *) {}
void Tkav7zPharArchive::DoGetNumberOfProperties(UInt32 *) {}
void Tkav7zPharArchive::DoGetPropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) {}
void Tkav7zPharArchive::DoGetProperty(UInt32, PROPID, PROPVARIANT *) {}
