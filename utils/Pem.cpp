#include "utils/Pem.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";

int Base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Base64 with white space anywhere and at most two '=' of padding at the very end.
bool DecodeBase64(std::string_view text, std::vector<Byte> &out) {
  UInt32 bits = 0;
  int count = 0, padding = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padding != 0) return false;
    bits = (bits << 6) | static_cast<UInt32>(value);
    if (++count == 4) {
      out.push_back(static_cast<Byte>(bits >> 16));
      out.push_back(static_cast<Byte>(bits >> 8));
      out.push_back(static_cast<Byte>(bits));
      bits = 0;
      count = 0;
    }
  }
  // What is left over: 2 characters give one byte, 3 give two, and the padding fills the
  // group up to 4 when there is any.
  if (count == 1 || padding > 2 || (padding != 0 && count + padding != 4)) return false;
  if (count == 2) out.push_back(static_cast<Byte>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<Byte>(bits >> 10));
    out.push_back(static_cast<Byte>(bits >> 2));
  }
  return true;
}

}  // namespace

bool DecodePemPublicKey(std::string_view text, std::vector<Byte> &der) {
  der.clear();
  const size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return false;
  const size_t body = begin + kBegin.size();
  const size_t end = text.find(kEnd, body);
  if (end == std::string_view::npos) return false;
  if (!DecodeBase64(text.substr(body, end - body), der) || der.empty()) {
    der.clear();
    return false;
  }
  return true;
}
