// Writes small archives made by the test builder into a folder, as seeds for the fuzz
// targets: each shows one feature of the format that PHP's own archives do not.
#include <cstdio>
#include <fstream>
#include <string>

#include "testhost/PharBuilder.h"

using testhost::TPharBuilder;

namespace {

void Save(const std::string &dir, const std::string &name, const TPharBuilder &b) {
  const std::string bytes = b.BuildText();
  std::ofstream(dir + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TPharBuilder Basic() {
  TPharBuilder b;
  b.Add("a.txt", "hello");
  b.Add("dir/b.bin", std::string("\0\1\2\3\r\n", 6));
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  Save(dir, "b-unsigned.phar", Basic());
  TPharBuilder b = Basic();
  b.Signed = true;
  Save(dir, "b-sha256.phar", b);
  b.SignatureType = 1;
  Save(dir, "b-md5-wrong-digest.phar", b);
  b.SignatureType = 16;
  Save(dir, "b-openssl.phar", b);

  b = Basic();
  b.Alias = "alias";
  b.Metadata = "a:0:{}";
  b.Entries[0].Metadata = "s:1:\"m\";";
  b.Signed = true;
  Save(dir, "b-alias-metadata.phar", b);

  b = TPharBuilder();
  b.ApiVersion[1] = 0x10;
  b.Add("empty/", "", 0x1FF);
  b.Add("file", "x");
  b.Add("zero", "");
  b.Signed = true;
  Save(dir, "b-directory.phar", b);

  b = Basic();
  b.Entries[0].Flags |= 0x1000;
  b.Entries[1].Flags |= 0x2000;
  b.Add("odd", "?", 0x3000 | 0x1A4);
  Save(dir, "b-compressed.phar", b);

  b = TPharBuilder();
  b.Stub = "<?php __HALT_COMPILER();";
  Save(dir, "b-empty.phar", b);

  b = Basic();
  b.Entries[1].Size = 1000;
  b.Entries[1].PackSize = 1000;
  Save(dir, "b-past-the-end.phar", b);

  b = Basic();
  b.Entries[0].Crc = 0;
  b.SpareManifestBytes = std::string(1, '\0');
  b.Stub = "#!/usr/bin/env php\n<?php __HALT_COMPILER(); ?>";
  Save(dir, "b-spare-byte-bad-crc.phar", b);
  // An entry of the stub's name, which supplies the stub once the old one is deleted.
  b = Basic();
  b.Signed = true;
  b.Add("_STUB_", "<?php echo 'entry'; __HALT_COMPILER(); after");
  Save(dir, "b-stub-entry.phar", b);
  return 0;
}
