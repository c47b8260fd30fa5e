#include "phar/handler/PharArchive.h"


namespace {
const Tkav7zArchiveClass &MakeClassInfo() {
  static const Tkav7zArchiveClass info = [] {
    Tkav7zArchiveClass c;
    c.ClassID = GUID{0x396FD0AF, 0x92D5, 0x47DB, {0xB3, 0x71, 0x69, 0x3C, 0x15, 0xFB, 0xC9, 0xCB}};
    c.Create = &Tkav7zArchive::CreateInstance<Tkav7zPharArchive>;
    c.FormatName = L"Phar";
    c.FormatExtension = L"phar";
    c.UpdateSupported = true;
    return c;
  }();
  return info;
}
}  // namespace

const Tkav7zArchiveClass &Tkav7zPharArchive::ClassInfo() { return MakeClassInfo(); }

Tkav7zPharArchive::Tkav7zPharArchive() : Tkav7zArchive(ClassInfo()) {}

Tkav7zPharArchive::~Tkav7zPharArchive() {
  try {
    DoClose();
  } catch (...) {
  }
  Buffer.reset();
}

// Not cleared: every user reads back only bytes it has filled, and clearing a megabyte for
// each handler is pure cost (a large one under the sanitizers).
Byte *Tkav7zPharArchive::WorkBuffer() {
  if (!Buffer) Buffer = MakeAlignedBytes(kPharBufferSize);
  return Buffer.get();
}

void Tkav7zPharArchive::DoClose() {
  if (Sequential()) Source->ForwardSource()->SetObserver(nullptr);
  StreamDigests.reset();
  SequentialFinished = false;
  Source.reset();
  Opened = {};
  ItemCount = 0;
  Tkav7zArchive::DoClose();
}

void Tkav7zPharArchive::DoGetNumberOfItems(UInt32 *count) { *count = static_cast<UInt32>(ItemCount); }
