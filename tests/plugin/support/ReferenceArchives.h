// PHP's reference archives (tests/fixtures/make_fixtures.php), made once per test program.
// KAV_REFERENCE_ARCHIVES may name a folder that already holds them; otherwise they are made
// with the php command into a temporary folder, which only works where the test program runs
// natively (not under Wine). Without them the tests that need them are skipped, unless
// KAV_REQUIRE_PHP is set in the environment (the test command sets it): then they fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interfaces/Host.h"

namespace testhost {

// File name -> bytes; empty when the archives cannot be had (Why() says why).
const std::map<std::string, std::vector<Byte>> &ReferenceArchives();
const std::string &ReferenceArchivesWhy();
// Whether a test that needs the archives must fail without them rather than skip.
bool ReferenceArchivesRequired();
// The public keys made with them ("<archive>.pubkey", "other_key.pubkey"), by file name.
const std::map<std::string, std::vector<Byte>> &ReferencePublicKeys();

// True when the program runs under valgrind, which slows every call some fiftyfold, or
// under Wine, where every call into the system costs far more than natively: the long
// loops then take a sample.
bool UnderValgrind();
bool UnderWine();
// True in the ThreadSanitizer build, which slows the workers' decoding some tenfold and
// checks every access of theirs: the long tables of the large-entry tests take a sample of
// their rows there, the rows whose threads meet in the most ways.
bool UnderThreadSanitizer();

}  // namespace testhost
