/*
 * Pins down the byte-level rules of a PHAR: where the stub ends, how integers are laid out, and
 * what signature types, entry flags and API version bytes mean. Tables of inputs with expected
 * results drive many of the checks, and SCOPED_TRACE names the row that failed. The stub search is
 * built up in steps: fixed cases fix the answers of FindStubEnd, which then serves as the
 * reference for SearchInPieces, a loop over FindStubEndInPiece. The tests share constants but no
 * mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "phar/format/Bytes.h"
#include "phar/format/Layout.h"
#include "phar/read/PharDecode.h"
#include "phar/format/PharFile.h"
#include "phar/format/SignatureKind.h"

namespace {

// Borrows the string's buffer without copying it, so the pointer holds only while the string lives
// and is not changed.
const Byte *AsBytes(const std::string &s) { return reinterpret_cast<const Byte *>(s.data()); }

struct StubCase {
  const char *Label;
  std::string Data;
  TStubSearchResult Result;
  // Position of the terminator's first byte. It is 0 both for a terminator at the very start and
  // for no match, so Result has to tell the two apart.
  UInt32 TerminatorOffset;
  // Counted from the start of the data, not from the terminator, and therefore also the offset of
  // the first manifest byte.
  UInt32 StubLength;
};

const std::string kHalt = "__HALT_COMPILER();";
const std::string kPrefix = "<?php\n";  // the terminator sits at offset 6 in most cases

std::vector<StubCase> StubCases() {
  using namespace std::string_literals;
  // Length of kPrefix. The terminator itself takes 18 bytes, so a stub with no suffix ends at 6 +
  // 18 = 24.
  const UInt32 t = 6;
  // The suffix is taken greedily, byte by byte: a space, then ?, then >, then one line end. A full
  // " ?>\r\n" adds five bytes, 6 + 18 + 5 = 29, while CR CR or LF LF counts as one line end plus a
  // manifest byte, giving 28. A suffix that breaks off keeps what matched, so " ?M" ends at 26.
  // For the same reason a manifest length starting with 0x20 right after a bare terminator loses
  // that byte to the stub, which ends at 25 instead of 24.
  return {
      {"space ?> CR LF", kPrefix + kHalt + " ?>\r\nMANI", kStubFound, t, t + 23},
      {"space ?> LF", kPrefix + kHalt + " ?>\nMANI", kStubFound, t, t + 22},
      {"space ?> LF CR", kPrefix + kHalt + " ?>\n\rMANI", kStubFound, t, t + 23},
      {"space ?> CR then other byte", kPrefix + kHalt + " ?>\rMANI", kStubFound, t, t + 22},
      {"space ?> CR CR", kPrefix + kHalt + " ?>\r\rMANI", kStubFound, t, t + 22},
      {"space ?> LF LF", kPrefix + kHalt + " ?>\n\nMANI", kStubFound, t, t + 22},
      {"space ?> then other byte", kPrefix + kHalt + " ?>MANI", kStubFound, t, t + 21},
      {"no space after terminator", kPrefix + kHalt + "MANI", kStubFound, t, t + 18},
      {"line end without ?>", kPrefix + kHalt + "\r\nMANI", kStubFound, t, t + 18},
      {"space ? then other byte", kPrefix + kHalt + " ?MANI", kStubFound, t, t + 20},
      {"space then other byte", kPrefix + kHalt + " >MANI", kStubFound, t, t + 19},
      {"manifest length 0x20 after bare terminator", kPrefix + kHalt + "\x20\x00\x00\x00"s, kStubFound, t,
       t + 19},
      {"terminator at end of data", kPrefix + kHalt, kStubFound, t, t + 18},
      {"?> at end of data", kPrefix + kHalt + " ?>", kStubFound, t, t + 21},
      {"CR at end of data", kPrefix + kHalt + " ?>\r", kStubFound, t, t + 22},
      {"LF at end of data", kPrefix + kHalt + " ?>\n", kStubFound, t, t + 22},
      {"terminator at offset 0", kHalt + " ?>\r\nM", kStubFound, 0, 23},
      {"two terminators: the first counts", kPrefix + kHalt + "\n" + kHalt + " ?>\r\nM", kStubFound, t,
       t + 18},
      {"near miss before the real one", "__HALT_COMPILER()" + kHalt + " ?>\n", kStubFound, 17, 17 + 22},
      {"overlapping underscores", "___HALT_COMPILER(); ?>\n", kStubFound, 1, 1 + 22},
      {"default stub", std::string(DefaultStub), kStubFound, 7, 30},
      {"terminator after NUL bytes", "\0\0\0"s + kHalt, kStubFound, 3, 21},
      {"case matters", kPrefix + "__halt_compiler(); ?>\r\n", kStubNotFound, 0, 0},
      {"terminator cut short", kPrefix + "__HALT_COMPILER()", kStubNotFound, 0, 0},
      {"empty data", "", kStubNotFound, 0, 0},
      {"shorter than the terminator", "__HALT", kStubNotFound, 0, 0},
  };
}

TEST(PharLayout, FindStubEndCases) {
  for (const StubCase &c : StubCases()) {
    SCOPED_TRACE(c.Label);
    // Neither output is expected to be 77 in any row, so a search that finds nothing and leaves
    // them untouched fails the check for 0.
    UInt32 offset = 77, length = 77;
    EXPECT_EQ(FindStubEnd(AsBytes(c.Data), c.Data.size(), offset, length), c.Result);
    EXPECT_EQ(offset, c.TerminatorOffset);
    EXPECT_EQ(length, c.StubLength);
  }
}

TEST(PharLayout, FindStubEndNullDataIsNotFound) {
  UInt32 offset = 1, length = 1;
  EXPECT_EQ(FindStubEnd(nullptr, 0, offset, length), kStubNotFound);
  // Null comes with a nonzero size here, so the pointer itself has to be tested before a byte is
  // read; a size check would not catch it.
  EXPECT_EQ(FindStubEndInPiece(nullptr, kPharStubSearchSize, false, offset, length), kStubNotFound);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 0u);
}

// The search as the reader runs it: pieces of `piece` bytes, each after the first starting
// kPharStubSearchOverlap bytes before the end of the one in front. The stub length is
// counted from the start of the data.
TStubSearchResult SearchInPieces(const std::string &data, size_t piece, UInt64 &stubLength) {
  // The piece must be longer than the overlap, or start would never move forward and the loop
  // would not end. Empty data makes one empty last piece and returns not found; stubLength is
  // written only on a match.
  size_t start = 0;
  for (;;) {
    const size_t size = std::min(piece, data.size() - start);
    // Tells the search that no bytes follow, so a terminator near the end may be accepted with
    // whatever suffix is there.
    const bool last = start + size == data.size();
    UInt32 offset = 0, length = 0;
    if (FindStubEndInPiece(AsBytes(data) + start, size, last, offset, length) == kStubFound) {
      // The search counts from the start of its piece, so the piece's own position is added back.
      stubLength = start + length;
      return kStubFound;
    }
    if (last) return kStubNotFound;
    // A piece shorter than asked for is the last one and has already returned, so size equals
    // piece here. Stepping back by the overlap gives a terminator refused near this piece's end a
    // second chance, whole, in the next one.
    start += size - kPharStubSearchOverlap;
  }
}

// Wherever the terminator and its suffix fall against the pieces' edges, the search in
// pieces ends the stub where a search over the whole file does.
TEST(PharLayout, SearchInPiecesMatchesTheWholeFile) {
  // Small enough for many positions to straddle an edge. A terminator at 41 still has room for its
  // longest form, 41 + 23 = 64; from 42 on it is left to the next piece, which must therefore
  // start at 42 or earlier.
  const size_t piece = 64;
  const char *suffixes[] = {"", " ", " ?", " ?>", " ?>\r", " ?>\n", " ?>\r\n", " ?>\n\r"};
  for (const char *suffix : suffixes) {
    for (size_t at = 0; at < 3 * piece; ++at) {
      // With 0 the suffix is the last thing in the data; with 40 the data runs on well past it, so
      // the terminator is also met in pieces that are not the last.
      for (size_t after : {0u, 1u, 5u, 40u}) {
        SCOPED_TRACE(std::string("suffix '") + suffix + "' at " + std::to_string(at) + " + " +
                     std::to_string(after));
        // The filler shares no byte with the terminator or its suffix, so the match can start only
        // at the chosen position.
        std::string data(at, 'a');
        data += kHalt + suffix + std::string(after, 'M');
        UInt32 offset = 0, length = 0;
        ASSERT_EQ(FindStubEnd(AsBytes(data), data.size(), offset, length), kStubFound);
        UInt64 pieced = 0;
        ASSERT_EQ(SearchInPieces(data, piece, pieced), kStubFound);
        EXPECT_EQ(pieced, length);
        EXPECT_EQ(offset, at);
      }
    }
  }
  UInt64 none = 0;
  // Underscores begin a match at every position, across the edges too, and never complete it. The
  // next check ends the data one byte short of a whole terminator.
  EXPECT_EQ(SearchInPieces(std::string(5 * piece, '_'), piece, none), kStubNotFound);
  EXPECT_EQ(SearchInPieces(std::string(3 * piece, 'a') + "__HALT_COMPILER()", piece, none),
            kStubNotFound);
}

// A piece that is not the last takes a terminator only where the longest suffix fits in it.
TEST(PharLayout, PieceThatIsNotTheLast) {
  // With 100 bytes, a terminator at 77 leaves exactly the 23 bytes of its longest form. At 78 the
  // terminator is whole, ending at 96, yet it is refused unless the piece is the last: its suffix
  // could run on into the next piece, and a length fixed now would be too small. At 82 it ends
  // flush with the data, which is accepted only at the true end.
  const size_t w = 100;
  struct Case {
    size_t At;
    bool Last;
    TStubSearchResult Result;
  } cases[] = {
      {w - 23, false, kStubFound}, {w - 22, false, kStubNotFound}, {w - 22, true, kStubFound},
      {w - 18, true, kStubFound},  {w - 18, false, kStubNotFound}, {0, false, kStubFound},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.At) + (c.Last ? " last" : ""));
    std::string data(w, 'a');
    // Overwrites as many bytes as it inserts, so the data stays w bytes long.
    data.replace(c.At, kHalt.size(), kHalt);
    UInt32 offset = 0, length = 0;
    EXPECT_EQ(FindStubEndInPiece(AsBytes(data), w, c.Last, offset, length), c.Result);
    if (c.Result == kStubFound) EXPECT_EQ(offset, c.At);
  }
}

TEST(PharLayout, Literals) {
  EXPECT_EQ(DefaultStub.size(), 30u);
  EXPECT_EQ(StubTerminator.size(), 23u);
  EXPECT_EQ(kPharHaltCompiler.size(), 18u);
  EXPECT_EQ(StubTerminator.substr(0, 18), kPharHaltCompiler);
  EXPECT_EQ(DefaultStub.substr(7), StubTerminator);
  // The magic is compared as a little-endian load, so the file holds the letters in reading order
  // and the constant has G in its lowest byte.
  EXPECT_EQ(GetUi32(reinterpret_cast<const Byte *>("GBMB")), kPharSignatureMagic);
  // A stub we build must end exactly where FindStubEnd says it does.
  UInt32 offset = 0, length = 0;
  // The explicit count of 2 keeps the NUL. The 0x20 after the terminator looks like a suffix
  // space, but the built-in terminator already carries its full suffix, so the search stops before
  // it: 19 + 23 = 42 of 44 bytes.
  const std::string built =
      "#!/usr/bin/env php\n" + std::string(StubTerminator) + std::string("\x20\x00", 2);
  ASSERT_EQ(FindStubEnd(AsBytes(built), built.size(), offset, length), kStubFound);
  EXPECT_EQ(length, built.size() - 2);
}

TEST(PharBytes, LittleEndianLoads) {
  // Bytes with the top bit set sit in low and high places of the loads, where widening a signed
  // byte would fill the upper bits with ones. The last load, at b + 3, ends exactly at the array's
  // end.
  const Byte b[] = {0x00, 0x81, 0xFF, 0x7F, 0x80, 0x01, 0x02};
  EXPECT_EQ(GetUi16(b), 0x8100);
  EXPECT_EQ(GetUi16(b + 1), 0xFF81);
  EXPECT_EQ(GetUi16(b + 2), 0x7FFF);
  EXPECT_EQ(GetUi32(b), 0x7FFF8100u);
  EXPECT_EQ(GetUi32(b + 1), 0x807FFF81u);  // odd address, top bit set
  EXPECT_EQ(GetUi32(b + 3), 0x0201807Fu);
  // The same two bytes, 0x81 0xFF, read as 0xFF81 in the little-endian load above.
  EXPECT_EQ(GetBe16(b + 1), 0x81FF);
  EXPECT_EQ(GetBe16(b + 3), 0x7F80);
}

TEST(PharBytes, StoresRoundTrip) {
  const UInt32 values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x12345678, 0x80000000, 0xFFFFFFFF, 0xDEADBEEF};
  for (UInt32 v : values) {
    SCOPED_TRACE(v);
    // The 0xAA bytes on both sides catch a 32-bit store that writes too far, and starting at index
    // 1 makes the address odd relative to the array.
    Byte b[6] = {0xAA, 0, 0, 0, 0, 0xAA};
    SetUi32(b + 1, v);
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[5], 0xAA);
    EXPECT_EQ(b[1], static_cast<Byte>(v));
    EXPECT_EQ(b[4], static_cast<Byte>(v >> 24));
    EXPECT_EQ(GetUi32(b + 1), v);

    // Folds both halves into 16 bits: 0x12345678 gives 0x5678 ^ 0x1234 = 0x444C, stored as 4C 44
    // by SetUi16 and 44 4C by SetBe16.
    const UInt16 v16 = static_cast<UInt16>(v ^ (v >> 16));
    SetUi16(b + 1, v16);
    EXPECT_EQ(GetUi16(b + 1), v16);
    EXPECT_EQ(b[1], static_cast<Byte>(v16));
    SetBe16(b + 1, v16);
    EXPECT_EQ(GetBe16(b + 1), v16);
    EXPECT_EQ(b[1], static_cast<Byte>(v16 >> 8));
  }
  std::string out = "x";
  AppendUi32(out, 0x0A0D2000);
  // The count of 5 is needed because the value's lowest byte is NUL and comes first; without it
  // the expected string would end after the x.
  EXPECT_EQ(out, std::string("x\x00\x20\x0D\x0A", 5));
}

TEST(PharLayout, SignatureTypes) {
  struct Row {
    UInt32 Type;
    UInt32 DigestSize;
    std::string_view Text;
  };
  // Types are matched on the full 32 bits: 0x10001 must not pass for type 1 because its low half
  // is 1. The OpenSSL types have a text but digest size 0, so they are recognized without being
  // verifiable.
  const Row rows[] = {
      {1, 16, " MD5"},      {2, 20, " SHA1"}, {3, 32, " SHA256"},      {4, 64, " SHA512"},
      {16, 0, " OPENSSL"},  {0, 0, ""},       {5, 0, ""},             {8, 0, ""},
      {0x100, 0, ""},       {0x10001, 0, ""}, {0xFFFFFFFF, 0, ""},
      {0x11, 0, " OPENSSL_SHA256"}, {0x12, 0, " OPENSSL_SHA512"}, {0x13, 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.Type);
    EXPECT_EQ(SignatureDigestSize(r.Type), r.DigestSize);
    EXPECT_EQ(SignatureMethodText(r.Type), r.Text);
    EXPECT_EQ(IsVerifiableSignatureType(r.Type), r.DigestSize != 0);
    EXPECT_EQ(FindSignatureType(r.Type) != nullptr, !r.Text.empty());
  }
}

TEST(PharLayout, CompressionClasses) {
  struct Row {
    UInt32 Flags;
    TPharCompressionClass Class;
    std::string_view Name;
  };
  // Bits 12 to 15 decide the class. 0xFF000FFF has none of them and is stored, 0x05001000 has just
  // the Deflate bit, and 0x3000 or 0x81A4 matches no single known method, so it is unknown.
  const Row rows[] = {
      {0x00000000, kPharStore, "Store"},          {0x000001ED, kPharStore, "Store"},
      {0xFF000FFF, kPharStore, "Store"},          {0x00001000, kPharDeflate, "Deflate"},
      {0x05001000, kPharDeflate, "Deflate"},      {0x00002000, kPharBZip2, "BZip2"},
      {0x00003000, kPharUnknownCompression, "Unknown"}, {0x000081A4, kPharUnknownCompression, "Unknown"},
      {0x0000F000, kPharUnknownCompression, "Unknown"}, {0x00004000, kPharUnknownCompression, "Unknown"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.Flags);
    EXPECT_EQ(CompressionClassOf(r.Flags), r.Class);
    EXPECT_EQ(CompressionClassName(r.Class), r.Name);
    // An unknown method counts as compressed, so its bytes are not mistaken for stored content.
    EXPECT_EQ(IsCompressed(r.Flags), r.Class != kPharStore);
  }
}

// A decoder cached for one method must never be handed an entry of another.
TEST(PharLayout, DecoderOfEachCompression) {
  struct Row {
    UInt32 Flags;
    UInt64 Method;
  };
  const Row rows[] = {
      {0x00000000, 0},           {0x000001A4, 0},           {0x00001000, kMethodDeflate},
      {0x050011A4, kMethodDeflate}, {0x00002000, kMethodBZip2}, {0x00003000, 0},
      {0x0000F000, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.Flags);
    EXPECT_EQ(PharDecoderMethod(r.Flags), r.Method);
    // The slot must lie in range even for flags that have no decoder, so callers can index with it
    // before looking at the method.
    EXPECT_GE(PharDecoderSlot(r.Flags), 0);
    EXPECT_LT(PharDecoderSlot(r.Flags), kPharDecoderSlots);
  }
  // Rows with method 0 are left out since there is no decoder to mix up, and two Deflate rows with
  // different permission bits may share a slot.
  for (const Row &a : rows)
    for (const Row &b : rows)
      if (a.Method != 0 && b.Method != 0 && a.Method != b.Method)
        EXPECT_NE(PharDecoderSlot(a.Flags), PharDecoderSlot(b.Flags)) << a.Flags << " " << b.Flags;
}

TEST(PharLayout, ApiVersionNumber) {
  struct Row {
    Byte B0, B1;
    UInt32 Number;
  };
  // While all four nibbles are 0 to 9 they are read as decimal digits, so 0x11 0x10 gives 1110. A
  // nibble above 9 switches to the plain big-endian number: 0x11 0xA0 gives 0x11A0 = 4512, not
  // 1200.
  const Row rows[] = {
      {0x11, 0x10, 1110}, {0x11, 0x00, 1100}, {0x11, 0xA0, 4512}, {0x00, 0x00, 0},
      {0x01, 0x00, 100},  {0x99, 0x99, 9999}, {0x10, 0x00, 1000}, {0x00, 0x0A, 10},
      {0xA0, 0x00, 0xA000}, {0xFF, 0xFF, 65535}, {0x11, 0x01, 1101},
  };
  for (const Row &r : rows) {
    // The casts to int make the bytes print as hex numbers instead of characters.
    SCOPED_TRACE(::testing::Message() << std::hex << int(r.B0) << " " << int(r.B1));
    EXPECT_EQ(ApiVersionNumber(r.B0, r.B1), r.Number);
  }
  EXPECT_EQ(ApiVersionNumber(kPharNewApiVersion[0], kPharNewApiVersion[1]), 1100u);
}

TEST(PharFile, ClearResetsEveryField) {
  Tkav7zPharFile f;
  f.Name = "dir/file.php";
  f.Offset = 1;
  f.Size = 2;
  f.PackSize = 3;
  f.Time = 4;
  // The Deflate bit, so IsCompressed is true before the clear and its later false shows that it
  // follows Flags.
  f.Flags = 0x1000;
  f.CRC = 5;
  f.Metadata = "a:0:{}";
  f.IsStub = true;
  EXPECT_TRUE(f.IsCompressed());
  ClearPharFile(f);
  EXPECT_TRUE(f.Name.empty());
  EXPECT_TRUE(f.Metadata.empty());
  EXPECT_EQ(f.Offset, 0u);
  EXPECT_EQ(f.Size, 0u);
  EXPECT_EQ(f.PackSize, 0u);
  EXPECT_EQ(f.Time, 0u);
  EXPECT_EQ(f.Flags, 0u);
  EXPECT_EQ(f.CRC, 0u);
  EXPECT_FALSE(f.IsStub);
  EXPECT_FALSE(f.IsCompressed());
}

}  // namespace
