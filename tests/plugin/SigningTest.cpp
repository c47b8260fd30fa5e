// Signing with a private key file (the "k" option): every OpenSSL type, checked by the
// plug-in's own reader with the public key beside the archive; every refusal before the
// output gets a byte; updates of a signed archive; a signing failure at the very end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/AllocationFaults.h"
#include "support/ReferenceArchives.h"
#include "support/TempFolder.h"
#include "support/WriterHost.h"
#include "testhost/TestKeys.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

constexpr PROPID kpidVerifiedWith = 0x10002;

// Throwaway keys made for the tests with openssl: a 1024-bit RSA key and its public key
// (testhost/TestKeys.h), the same key encrypted in several ways (with the password "s3cret"
// unless noted), and a 512-bit key, too small for SHA-512.
const char *const kKey = kTestRsaKey;
const char *const kPublicKey = kTestRsaPublicKey;
// Another 1024-bit RSA key: not the pair of kPublicKey.
const char kOtherKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICeAIBADANBgkqhkiG9w0BAQEFAASCAmIwggJeAgEAAoGBAKdcSTEHPc2RlDeT\n"
    "yIeUOb2nNUkb1qywn4xknoFidaEh8SPcg4pluix/YHHfBWfjyw7dDigPRXMoZzxn\n"
    "YztXZs/weHpOWYRf4QaHB3anogoRYZ+bfKoLBnaFMeHXaggChX7xxwFkJzxBIKkS\n"
    "4MZsoUcbZkG1YsW3/LkVlG48zqBDAgMBAAECgYEAnBlIrzEo5P8+9qOhq0uGm61E\n"
    "1x7fGY1YEzOaX+W8/4DQEPnRuxltD6nzA+LXgPIH6KIoXRb5WRK7T6zC8otv+Uoa\n"
    "3VTXzY6dqPxzUvrF05mc/OWcaAj8Ij1G4O1GODUdg4Dcl8xZzCMvMunpKykJ4N+c\n"
    "ejaZ41JWfLXppOYWHpkCQQDeaZXMn7SN1jyzTqfNCtss7KgqwUmhQD6Ih1e8UwlZ\n"
    "KcymCNFCspmseuuToJCInrrcuW5jJTiceVfDaZAVYBaPAkEAwKJnnyq7MVwzXCt+\n"
    "od1pBA6eN3bEHHJBtsfN6+cqb/Vm5L0VdA6ozMceQZcskChZXwFIDZgvH6KPRA+P\n"
    "AZBVDQJBAIcmgfCl24GU/a23zh+6yRSzej0A1001TMqJ87ZsfvG/hKwgD4kIHnnA\n"
    "+AXtO+bJDaOyynFU3OG4mqwUKYnTqeECQDlg5p6pesK0JPRCXGDYc4xq0kPRE48p\n"
    "lVtdXn/zBlf8794YWEiOiUcd1GxTHEoASsaauhyahQbWQ/hQ7hbYKA0CQQCdwvD2\n"
    "H5HW6WfZu3BM8IqBTSKNXBI8SQ9rxs2qiKTl43VQvDGBorRR24kPiPW82pku+Jq3\n"
    "Sce3T86+roH1byOg\n"
    "-----END PRIVATE KEY-----\n";
const char kEncryptedKey[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIIC3TBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQInAuREL9mx5oCAgPo\n"
    "MAwGCCqGSIb3DQIJBQAwHQYJYIZIAWUDBAEqBBAtuEtd8C9BLTrU0AX5PLadBIIC\n"
    "gHqOLBs2HZktjfVkZDpPQjp0KN1pCMmL1pdbb17m5a1CtX5FF2utuQy5QH1tZPuh\n"
    "LwKzp34IAZNRggLoDXMYUTwmQlLK9pKHEtUW2AXJS4FcxvgBNMGwHyYdbs03kGO5\n"
    "Zk+/iVR91TaRiEK/zv67v++cHDqWqZzS8P+qV9dkM8Rd90lrYx0m0wg+gmQsJPYT\n"
    "bo6DWZDCkk09FMtj1Rswz6HG7UHmvYOpkAZAIalVk1okvhpZoGssPL8B2CwUqK63\n"
    "FUeUrqtOFOHgxGL9LUiqtQAYRWkjYQp29G/tB89hI3jV+GcNLqkhEQ1vOCGxtyh0\n"
    "jc7beePZZCI20/cZccJ9uCUFsUrlIO/07o/gDHBU/hmLaOicDwxhB3JbuAm+moHO\n"
    "iPnJ2qa4OVZ9Z+MnxB1TR/ziA4sVkQGibR7sdJ1OcMHeG0hI3Nj0A2kU8IcSXwXa\n"
    "Z60fmarh69UdrPJ0mZTBcdkIFUgMo2ap3txMzs6AjJEbmZudaBQwr58f3vn9ALQs\n"
    "Wqt3LZauzB/xNfMuhyHjWoefobKBSi3Xrfv8kXx2mts6Gavd/CKfAmObvyeRM/w6\n"
    "xqEbmlUogvYzweMFRGgCoR6o2WeWY2+9ZxdFkgyNbbhYvlDc2XA21gOH+/fw84gs\n"
    "mJXrJweR52yf20mXMSb9N36PrOpv6irHNhmfWpNCg5AM9j3Bv2ZxFtDkWKWaWMkS\n"
    "+xZA+CzHQq3Qcmlgc4F30bfhgNEWNrVg4Nvpx8vcpiqeSPk/hEEbG5+AL7A9bEEy\n"
    "UUGEs0m/EiIzRYhdzh74y9vqEbc5PAJmy/kKleIT82zrUTBn14X7DjsWq+Iyxz7a\n"
    "1o0TeUDLOswOAULc16LLmgo=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// PBKDF2 with HMAC-SHA1 and AES-128, as older OpenSSL wrote them; the password is "p\u00e4sswort".
const char kEncryptedSha1Key[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIICzzBJBgkqhkiG9w0BBQ0wPDAbBgkqhkiG9w0BBQwwDgQIOr7jbrhZLogCAggA\n"
    "MB0GCWCGSAFlAwQBAgQQQjAGp/TcbRULfvM1ZAoi2QSCAoAgpJzdbtlE9U4+XRdl\n"
    "S8DBi6VXLvGIj3buk4BCJBkJRBi3jHyvlXYfbqwvpqSt4rjF0Y7rF6p1C8iX/tfA\n"
    "GH4mVBVSsXi9cCLo3vsNNsXooHBrmR7W9wsB2Iib8TLFeRJ1NnmOz+3jzr6oHauB\n"
    "CCuX8kMGu5kGBTOWBtw75/shRnt0ZjGOeX2E4SalBXsWoHdDJEHrVfmu6hT4DhKA\n"
    "+5YKey8rC6YGKTgCR4OqENHtS/MKtBXreBflD0Z7HH/uqZsbdzwp2J5H4nd+r7gj\n"
    "J/dKMgibY7UGWTWiNfHh9Cmh5BBniNtLJAvUjwSPIZglO4vdFMpymVXgKcSrprfx\n"
    "v0mzflGFk8vIt2YW2tgo+iulKszgthjlwYXrZ8ipdZRjUtWMuX4+0iTf4aehfDlD\n"
    "u7GtwWfTYl31l98hYgP1DAJE1lkJQwdJMKEWBi9HFcPRekbVLx3GvxT/ZPRtnxlI\n"
    "UzVwfkG3ye3XPd06W+WVSbSKemXGSnXYAjtJrDfI2/mmVUwM6G6EnIC6ljrbjlyw\n"
    "uAzViDzXXPmaGVCbOc417SSR6LLPAq7XQEWNwG0RotRnIrZv25VUdD7UwbYPVgHV\n"
    "m/McEm+77AmHw057ztV81iQ6OyeZA+qPs7cunBDFUe/Ygj79cHw+SyTLzJUX39m+\n"
    "PuZwc9noDSQdpvRBkR3hAG991zylDZPutHmg72xx3UX+9l671nYVGrqaGEboGtsg\n"
    "81bB5u5sgZ3xE0vU/QKynRvki6ST9trRBES5NDtawQHfXumRpzR66DulbCJG0rci\n"
    "43oSi48ToKjX8MC+5jFRbLv8kEJ/Hpr5uX0Sq3cocZMgzyjCf+m2KrUelwkfc03y\n"
    "aweK\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// PBKDF2 with HMAC-SHA512 and AES-192.
const char kEncryptedSha512Key[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIIC3TBXBgkqhkiG9w0BBQ0wSjApBgkqhkiG9w0BBQwwHAQIP6TkctohXSICAggA\n"
    "MAwGCCqGSIb3DQILBQAwHQYJYIZIAWUDBAEWBBD27wv19shMnkwqmJwT3qdSBIIC\n"
    "gKhjFlKCzFqkP4ocA5+qXLrMPzdw63Oy1DJfXUbh9jCW8XpDDDhuG1bzlYAZgeHK\n"
    "1Z8P7aHCryUuWbsY04cmrxQe0fu4mCCXmd7cMwlE6cYycK99dtfUFt47eWWhCIJO\n"
    "+IdhTcx/+n+O7mcUMC3qRMHUkENlW83tx9E+DPpF2EQuPmuEo2ZLzmXjuDK4NLO2\n"
    "UTaCjI17tz644kVZNhk9B2HnSrBZ2lzYK1D/FGLdzA52ePI1EAnUWYdJ5iY/PpLI\n"
    "irc2jrdd4zASwcLjjVfu/dNzJy5VL3tex9sImdD4w30GVNQYMBhMYuUWQ6mnKpRD\n"
    "Kby5Q4d2r88D3q1Hzj3e5sQXRFS2i1e6PSB2l4dd9nRrUeFf5yKd1tNltWoS+DS+\n"
    "m4H4oPvQy5W/HVbNatT6GOCxhEElOPqMhoKK9yhICYjgtMfEH4ku4ejGCBIogC8P\n"
    "26QbFs363bbCi9lnr+vqjAyENe0d8uFpwMKEGw2G+MHHL3OVNDXaZJKIu+JjnRKp\n"
    "PeWAMWzDqXNDdzYiSYjjjql7SbnfjcCMdH6DhB9WhfMVwjvl5uETC4+fEeqwfqvO\n"
    "R1Wv5+Kov2XQxZ7Hdw9f9canDJqM687FLH4NZeo15ETDWlf8C+naj6mJTZS+5wZi\n"
    "lO0WQ2hPbJKXQvQ6pdDZJoDhc6ogi35oilfm9sWvWRvOAF5c4B/55UEQaNLhxCby\n"
    "mXRpqboUAYOCgHOUI3A6Y+5kTHhKJAKPrq8e9HXNNsci46jW6f6lwopihAL+Dmxo\n"
    "K5RsE1+DtK6kPNck6gsuyP7AfgB+JcVkCT5W5pnVrCSd5fUQxwgnlEgJ3h8rzJyf\n"
    "QwjiinX3mmeJPEhy0XJo8Ck=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// PKCS #12's SHA-1 and 3DES scheme (openssl pkcs8 -v1 PBE-SHA1-3DES).
const char kPbes1Key[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIICojAcBgoqhkiG9w0BDAEDMA4ECK3Iz6K5x4ELAgIIAASCAoAyPJOcYKxwTJS8\n"
    "ySFjN8Z4AySKGoWouUagS/kpZFjkMACofv4SPPVnr1C3TVbTv47pEndJVPxK4CB0\n"
    "EiUFKqqAmzerzKO+8bIU5kJnGVLRpLe7W+Pldo4DZTsKP6c7RJcF5ljDgPMxFGmL\n"
    "QQll25osydmf3+Jn5qh3tQ+eHxyWNFVXi4a+vBP6WkxEsxp+DzM30qDnB4+YqaGD\n"
    "8jRfAKtcRMo+oGjzRbMDO47SvGlquIYH1FNirnT0qV+zGaVSptMT194fLVA2TUJd\n"
    "k4fvdjcbUPfzSKt4KClMelLt27dxUEV+QK5a2PZbZasCgPL7tWukU7BgwEn2iYr2\n"
    "KMig+ZpvSZSoJV5/e9cDxnMez4v044o7dPEzRDYpfhGVQwNozT7QBZTk+MW1ArEr\n"
    "J4n5Y4KWu3M0bxOgzIBIjNo1nwy24owyQV5tdgvmziVgr3puXmbSGxtHcwnQj17S\n"
    "IZTSq7wnu5MuKEzgCP6NI0KcCzm7/9w8lj2c6oPP/0pTo9fKyf1JUsGq9SC6ComQ\n"
    "2u4HqAXu8KqFAg/nnUZYq+7PhqFW84VOlimq7vRSur327yNcchYRty2GkY2svURs\n"
    "Eczt+BKPJG66ZfcnwK5yRgX2c+EmsgkugG5wdxTIZyjz6pEyNsjfLynDwQjZ0Zkf\n"
    "RBcIvU8cgONYKfmcS2LOa2mZ9B5cnD1Wb+pI9JQdXzOIf1vODSExR7x8GxRS1E/g\n"
    "MxY3LaaZjSvsPEfbnBdRV9NemJLCS7fYqeuL1TZBlLRLHbyT9UO9EYAqmVp9Kiro\n"
    "7g6Z1aPY5Yq6Pa5N0Ap1lrWZywNBVoG2pMxqJpKLTcIeWjbrPp1H8s0g8IxxtBp3\n"
    "Ym9SYRse\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// scrypt and AES-256 (openssl pkcs8 -scrypt).
const char kScryptKey[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIIC1TBPBgkqhkiG9w0BBQ0wQjAhBgkrBgEEAdpHBAswFAQIQnWe90+EOLcCAkAA\n"
    "AgEIAgEBMB0GCWCGSAFlAwQBKgQQovZWNIgcdg/3RMR5lKdGHwSCAoCrBZ9vLQOi\n"
    "i3TPN2J4aN1bI5UVr9MUwgWgm7HCJA+h0tZZLOgdNbe9WKJvhyz/Fo9ito85GUu0\n"
    "F4gXvqVRS74bDuzDuziJr1wH9RKR1Augk6t3cNqRmc+9o6SlyXLZoVY8TxuOtk11\n"
    "S9k8uvlEYLJGqs7ITk0QqzZdwYMGX4JJ1+oYXGjs1J+u3XGCBosPXGC5eUVUOhkr\n"
    "Qtmc6xJhKdRO3ln72wYhrZ26ZvJ7gPNhRWzonEE23moN33UZr4Qr9DS0vMgau2ai\n"
    "QggkKNGbMJyYbtaXgRpCHfa53v12lrC4BMR++uFLySizbn/AjyXRlZpB8r607o1Q\n"
    "UALhPtC/sHa6haXK3hfWc0PdisXQvWNuyAqDMGjUHeh8xmYpu+qUuAwDPwn+Edym\n"
    "Ej11kjVBy3fbwPJPlv9NSItBi/KGlzYCsP0GpV48Ha3sggOuuTuQoPX7cwT0RAoM\n"
    "QduFUM4tyOu15mr2VokXZCX9v1LJwznVow/J+qoHAgvYXYTZ4N+qTQskBTsh7pZx\n"
    "4JlII1WZ+2KLhjD8bpqBfmIhNyCGrU83T3M4SYpGg7tLuU1UVI2wb7XxgZuqxlNF\n"
    "tOkz8PW30knGu3QyRA5WPXquZ2GFY5R/L60J83D/WLsJ7qrTHAAVPjHBqnaJN54G\n"
    "N91a7a0i1vc+qR6OFL6vC7rpf7XP0TYiwRnybEWRt/CDHCe1zJ4MGJix8O7tSywd\n"
    "73BBCKiX98hjROqA8oYoUTLF/CEbG4rSy9aLL5Wji54UlBeqZv9iqCtxxKU2d+I+\n"
    "Jk0bMhdQQZY30IrSWLgKQI62yI4nbyLNUNln/gvhrunzPAPg4OvEwkBE/TFcl9Kd\n"
    "D9Df5VhGxUiv\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
// PBKDF2 with HMAC-SHA256 and 3DES (openssl pkcs8 -v2 des3).
const char kDes3Key[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIIC1DBOBgkqhkiG9w0BBQ0wQTApBgkqhkiG9w0BBQwwHAQIbqk3v0nX8XkCAggA\n"
    "MAwGCCqGSIb3DQIJBQAwFAYIKoZIhvcNAwcECDtdp4qKvkwmBIICgNbLRJ9z42JU\n"
    "1q+ywVdF05I3JcniIbroKWgwVrBrs4jc1NRfEwB4Kcug2XasnnY0UnfgBczKULE3\n"
    "5s9n4dTjW+sR/z1KnyEA1ien3aUXuQx+OiPT37g4FU304ikK0ugHM3u9XhNlS/rH\n"
    "BGb4iFIkHzNt3cZGrERLN/WSGkfCVqbG2KckMCxdx7F9Sh1NFX8cEAYbK/WiYCvj\n"
    "WZEHG6Va20ktBijEfNKjn9yu/Z6U1SI6pVgUatvXuMO0+EF1f3EvQOX01x/GnWMn\n"
    "g1rMklm/vfSrrgrKosl4CzssrxT3gE5iy8GEpxtuY6VbXswLu7cdPLfKZNDCupiS\n"
    "y3Toe7wJI/pz5F8kFg1lL2xNacV7Vhjf2WBYPKvVcmfZy4A5FIH8Pr1tsfR1FyPv\n"
    "IVhENJiiKLYWl2antSeUewNpOB4MjWV99al7mRhliNZ21reFFIaQHagptM6zMR2w\n"
    "3YxGG/L+W32z1bYn9CBHlstfYwVJIfkuTHsYJMOaiRj2k5Dadq5jOPCjp+5e5UMK\n"
    "e5qfra+C7kLBbYpvI1c+wNYNYOGHpcw3dBfS14OxeeMS8n+lHUBCuqcPS0ae9YrA\n"
    "NeqF1MyyafsSjPMSAsltdjjXGD5HDaCOp+hy2ICF2r49cCb6VWQhKYJGHpXwUsBV\n"
    "yq8gMRp0j+eBEgSwclSoFladcUTN5lzdlZ4DIWrpEJeRGhXhkUlQjXQpqlHRRBoY\n"
    "pOs6loiKPPwy8l62hgntws/vGG4spCoh9eEjlN68BhBRr4ICb5XRiTj3OYsZ9Agz\n"
    "vTAn55+u0kWLqEmKcHmX49/dj+WOqdnywUJInxmBLHmyc4ETf3Ci8rV9G3yk7UwC\n"
    "/51V6dSX49k=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

const char kSmallKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIBVAIBADANBgkqhkiG9w0BAQEFAASCAT4wggE6AgEAAkEAvWgPhjZMDgdSMNjZ\n"
    "Kz7TsYWCsR5Yu6MMRyU6nNkdbUzjWWctuuIWyeWbRZ9S+EB8xPIxVumvXVevymmO\n"
    "p/DZsQIDAQABAkAlxq5p90Rd++nRoj5WGLbCDj3Ns57A9bkKK4uwIsFyve2SQPek\n"
    "Dzo6YJzn1gynvw56qsJcPKQYVvjPUZ+thnERAiEA+Jub+k3wyLYnMBTYdX+J3LXn\n"
    "sG1/6IRQL8qcRUk11x0CIQDDCdBBhsc65CeRHlkPYQVQkThaMQ5smVEeTUXkqMfE\n"
    "pQIhALc5kHqo6NY0kas5IdNvPP8CvhBkk4mdwq+GZygVbe3tAiBww4S/ze/0caMa\n"
    "uSQeyyZqfXvKUaCYU1BeJ6koWhkd7QIgMQaYTb0RznYfSVG7qB1lM/OVu6LAH5gP\n"
    "I3ozb8JNmk8=\n"
    "-----END PRIVATE KEY-----\n";

#ifdef _WIN32
constexpr HRESULT kMissingFile = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kNoPrivateKey = static_cast<HRESULT>(0x8007000Du);
constexpr HRESULT kCannotSign = static_cast<HRESULT>(0x8007000Du);
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80070032u);
constexpr HRESULT kNoPassword = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x80070056u);
constexpr HRESULT kKeyMismatch = static_cast<HRESULT>(0x80070491u);
#else
constexpr HRESULT kMissingFile = static_cast<HRESULT>(0x88000002u);
constexpr HRESULT kNoPrivateKey = static_cast<HRESULT>(0x8800007Eu);
constexpr HRESULT kCannotSign = static_cast<HRESULT>(0x8800005Au);
constexpr HRESULT kNoPassword = static_cast<HRESULT>(0x8800000Du);
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x88000081u);
constexpr HRESULT kKeyMismatch = static_cast<HRESULT>(0x88000081u);
#endif

UInt32 U32At(const std::vector<Byte> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<UInt32>(b[at + 3]) << 24;
}

class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadedPlugin().Loaded()) << LoadedPlugin().Error;
    Temp.emplace("kav-signing-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    Keys = NewTempFolder("kav-signing-keys");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Keys, ignored);
    Temp.reset();
  }

  std::wstring KeyFile(const char *name, const std::string &text) {
    const fs::path path = Keys / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.wstring();
  }

  // Opens the bytes as x.phar on the handler, with the public key beside it when asked.
  static HRESULT OpenSigned(THandler &h, const std::vector<Byte> &bytes, bool publicKey = true,
                            const char *keyText = kPublicKey) {
    h.OldArchive = MakeHost<TMemoryInStream>(bytes);
    auto open = MakeHost<TOpenCallback>(L"x.phar");
    if (publicKey) open->AddNeighbour(L"x.phar.pubkey", Bytes(keyText));
    const UInt64 maxCheck = 0;
    return h.In->Open(h.OldArchive.Get(), &maxCheck, open.Get());
  }

  static std::wstring ArcText(THandler &h, PROPID id) {
    THostValue v;
    h.In->GetArchiveProperty(id, v.Ptr());
    return v->vt == VT_BSTR ? HostBstrText(v->bstrVal) : std::wstring();
  }
  static UInt32 ErrorFlags(THandler &h) {
    THostValue v;
    h.In->GetArchiveProperty(kpidErrorFlags, v.Ptr());
    return v->vt == VT_UI4 ? v->ulVal : 0;
  }

  // Our reader verifies the signature with the public key beside the archive.
  static void ExpectVerified(const std::vector<Byte> &bytes, const std::wstring &method) {
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(OpenSigned(h, bytes), kS_OK);
    EXPECT_EQ(ErrorFlags(h), 0u);
    EXPECT_EQ(ArcText(h, kpidVerifiedWith), L"x.phar.pubkey");
    EXPECT_EQ(ArcText(h, kpidMethod), method);
  }

  std::optional<TTempFolder> Temp;
  fs::path Keys;
};

TEST_F(Signing, EveryTypeIsSignedAndVerifies) {
  const std::wstring key = KeyFile("key.pem", kKey);
  struct Case {
    std::optional<std::wstring> Word;
    UInt32 Type;
    const wchar_t *Method;
  } cases[] = {
      {L"openssl", 0x10, L"Store OPENSSL"},
      {L"OpenSSL_SHA256", 0x11, L"Store OPENSSL_SHA256"},
      {L"openssl_sha512", 0x12, L"Store OPENSSL_SHA512"},
      {std::nullopt, 0x11, L"Store OPENSSL_SHA256"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    std::vector<TOption> options = {TOption::Str(L"k", key)};
    if (c.Word) options.push_back(TOption::Str(L"h", *c.Word));
    const TWritten w = WriteNew({Plain(L"a.txt", "hello"), Plain(L"b/c.txt", "more")}, options);
    ASSERT_EQ(w.Result, kS_OK);
    const std::vector<Byte> &b = w.Bytes;
    ASSERT_GT(b.size(), 12u + 128u);
    EXPECT_EQ(Text(std::vector<Byte>(b.end() - 4, b.end())), "GBMB");
    EXPECT_EQ(U32At(b, b.size() - 8), c.Type);
    EXPECT_EQ(U32At(b, b.size() - 12), 128u);  // a 1024-bit key signs in 128 bytes
    ExpectVerified(b, c.Method);
    // A changed data byte (the last before the signature) no longer verifies.
    std::vector<Byte> changed = b;
    changed[b.size() - 12 - 128 - 1] ^= 1;
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(OpenSigned(h, changed), kS_OK);
    EXPECT_NE(ErrorFlags(h), 0u);
  }
}

TEST_F(Signing, RefusedBeforeTheOutputGetsAByte) {
  struct Case {
    const char *What;
    std::vector<TOption> Options;
    HRESULT Expected;
    std::optional<std::wstring> Password;
  };
  const std::wstring key = KeyFile("key.pem", kKey);
  const std::vector<Case> cases = {
      {"missing file", {TOption::Str(L"k", (Keys / "none.pem").wstring())}, kMissingFile},
      {"no key in it", {TOption::Str(L"k", KeyFile("garbage.pem", "not a key\n"))}, kNoPrivateKey},
      {"a public key", {TOption::Str(L"k", KeyFile("key.pub", kPublicKey))}, kNoPrivateKey},
      {"a broken key",
       {TOption::Str(L"k", KeyFile("broken.pem", "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n"))},
       kNoPrivateKey},
      {"old PEM encryption",
       {TOption::Str(L"k", KeyFile("old.pem", "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                                              "DEK-Info: AES-128-CBC,00\n\nAQID\n-----END RSA PRIVATE KEY-----\n"))},
       static_cast<HRESULT>(kSymbolicLinkRefusal)},
      {"too small for SHA-512",
       {TOption::Str(L"k", KeyFile("small.pem", kSmallKey)), TOption::Str(L"h", L"openssl_sha512")},
       kCannotSign},
      {"an OpenSSL type without a key", {TOption::Str(L"h", L"openssl")}, kE_INVALIDARG},
      {"a key with a digest type", {TOption::Str(L"k", key), TOption::Str(L"h", L"sha256")}, kE_INVALIDARG},
      {"encrypted, no password", {TOption::Str(L"k", KeyFile("enc.pem", kEncryptedKey))}, kNoPassword},
      {"encrypted, wrong password", {TOption::Str(L"k", KeyFile("enc.pem", kEncryptedKey))}, kWrongPassword,
       L"secret"},
      {"encrypted, the password of another key", {TOption::Str(L"k", KeyFile("enc1.pem", kEncryptedSha1Key))},
       kWrongPassword, L"s3cret"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.SetOptions(c.Options), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a.txt", "hello")});
    callback->PasswordGiven = c.Password.has_value();
    callback->Password = c.Password.value_or(L"");
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.Expected);
    EXPECT_TRUE(out->Data.empty());
    EXPECT_TRUE(callback->InfoRequests.empty());
  }
}

TEST_F(Signing, EncryptedKeyTakesTheHostsPassword) {
  struct Case {
    const char *What;
    const char *Pem;
    const wchar_t *Password;
    bool OnWindows;  // Windows decrypts PBES2 with PBKDF2 and AES only
  } cases[] = {
      {"PBKDF2 with SHA-256, AES-256", kEncryptedKey, L"s3cret", true},
      {"PBKDF2 with SHA-1, AES-128, a password beyond ASCII", kEncryptedSha1Key, L"p\u00e4sswort", true},
      {"PBKDF2 with SHA-512, AES-192", kEncryptedSha512Key, L"s3cret", true},
      {"PBES1", kPbes1Key, L"s3cret", false},
      {"scrypt", kScryptKey, L"s3cret", false},
      {"PBKDF2 with 3DES", kDes3Key, L"s3cret", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    ASSERT_EQ(h.SetOptions({TOption::Str(L"k", KeyFile("enc.pem", c.Pem))}), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"a.txt", "hello")});
    callback->PasswordGiven = true;
    callback->Password = c.Password;
    auto out = MakeHost<TMemoryOutStream>();
    const HRESULT hr = h.Update(callback.Get(), out.Get());
#ifdef _WIN32
    if (!c.OnWindows) {
      EXPECT_EQ(hr, kNotSupported);
      EXPECT_TRUE(out->Data.empty());
      continue;
    }
#endif
    ASSERT_EQ(hr, kS_OK);
    EXPECT_EQ(callback->PasswordRequests, 1u);
    ExpectVerified(out->Data, L"Store OPENSSL_SHA256");
  }
}

TEST_F(Signing, UpdatesOfASignedArchive) {
  const std::wstring key = KeyFile("key.pem", kKey);
  const std::wstring other = KeyFile("other.pem", kOtherKey);
  const TWritten signedOnce = WriteNew({Plain(L"a.txt", "hello")}, {TOption::Str(L"k", key),
                                                                     TOption::Str(L"h", L"openssl_sha512")});
  ASSERT_EQ(signedOnce.Result, kS_OK);
  std::vector<Byte> tampered = signedOnce.Bytes;
  tampered[tampered.size() - 20] ^= 1;  // a signature byte
  struct Case {
    const char *What;
    const std::vector<Byte> *Archive;
    bool PublicKey, WithKey;
    HRESULT Expected;
    const std::wstring *Key = nullptr;
    const wchar_t *Pinned = nullptr;
  } cases[] = {
      {"verified, with the key", &signedOnce.Bytes, true, true, kS_OK},
      {"unchecked, with the key", &signedOnce.Bytes, false, true, kS_OK},
      // The public key beside decides which private key may sign: another one would sign an
      // archive that PHP refuses with that public key.
      {"verified, with another key", &signedOnce.Bytes, true, true, kKeyMismatch, &other},
      // Without a public key beside there is nothing to compare with: the key signs anew.
      {"unchecked, with another key", &signedOnce.Bytes, false, true, kS_OK, &other},
      {"pinned, with the key", &signedOnce.Bytes, false, true, kS_OK, &key, L"pub.pem"},
      {"pinned, with another key", &signedOnce.Bytes, false, true, kKeyMismatch, &other, L"pub.pem"},
      {"verified, without the key", &signedOnce.Bytes, true, false, kReadOnlyArchiveRefusal},
      {"unchecked, without the key", &signedOnce.Bytes, false, false, kReadOnlyArchiveRefusal},
      {"tampered, with the key", &tampered, true, true, kReadOnlyArchiveRefusal},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    THandler h;
    ASSERT_TRUE(h.Ready());
    // The host sets the options before it opens the archive, and again before the update.
    std::vector<TOption> options;
    if (c.WithKey) options.push_back(TOption::Str(L"k", c.Key ? *c.Key : key));
    if (c.Pinned) options.push_back(TOption::Str(L"pk", KeyFile("pub.pem", kPublicKey)));
    if (c.Pinned) ASSERT_EQ(h.SetOptions(options), kS_OK);
    ASSERT_EQ(OpenSigned(h, *c.Archive, c.PublicKey), kS_OK);
    if (c.Archive != &tampered) EXPECT_EQ(ErrorFlags(h), 0u);
    if (c.WithKey) ASSERT_EQ(h.SetOptions(options), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(
        std::vector<TUpdateItem>{TUpdateItem::Kept(0), TUpdateItem::Kept(1), Plain(L"new.txt", "new")});
    auto out = MakeHost<TMemoryOutStream>();
    EXPECT_EQ(h.Update(callback.Get(), out.Get()), c.Expected);
    if (c.Expected == kS_OK && c.Key == &other) {
      // Signed by the other key, which the old public key no longer verifies.
      THandler check;
      ASSERT_TRUE(check.Ready());
      ASSERT_EQ(OpenSigned(check, out->Data), kS_OK);
      EXPECT_EQ(ArcText(check, kpidError),
                L"The OpenSSL signature does not match the public key in x.phar.pubkey");
    } else if (c.Expected == kS_OK) {
      // The old archive's type is kept.
      ExpectVerified(out->Data, L"Store OPENSSL_SHA512");
    } else {
      EXPECT_TRUE(out->Data.empty());
    }
  }
}

// The signature is made after every other byte has gone out: when it fails, the update
// fails (the host then drops what it received) and no temporary file stays behind. Where the
// plug-in allocates through this program's operator new (Linux) the last allocations are the
// signature's; elsewhere they are the test host's, whose output then fails at the end.
TEST_F(Signing, FailureAtTheSignatureLeavesNoTraces) {
  if (UnderValgrind()) KAV_SKIP_UNCOUNTED("valgrind supplies its own operator new");
  const std::wstring key = KeyFile("key.pem", kKey);
  // Bigger than the 16 MiB of entry data kept in memory, so that a temporary file exists.
  const std::string big(17 * 1024 * 1024, 'z');
  auto attempt = [&](std::uint64_t failAt, size_t &written) {
    THandler h;
    EXPECT_TRUE(h.Ready());
    EXPECT_EQ(h.SetOptions({TOption::Str(L"k", key)}), kS_OK);
    auto callback = MakeHost<TUpdateCallback>(std::vector<TUpdateItem>{Plain(L"big", big)});
    callback->Items[0].SequentialStream = true;
    auto out = MakeHost<TMemoryOutStream>();
    TAllocationFaults::Arm(failAt);
    const HRESULT hr = h.Update(callback.Get(), out.Get());
    TAllocationFaults::Disarm();
    written = out->Data.size();
    return hr;
  };
  const size_t before = TempTraces(Temp->Path());
  size_t written = 0;
  ASSERT_EQ(attempt(0, written), kS_OK);
  const std::uint64_t count = TAllocationFaults::Counted();
  if (count == 0)
    KAV_SKIP_UNCOUNTED("the plug-in does not allocate through this program's operator new");
  // The last allocations of the update, back to the first that comes after the data: the
  // signature's and what follows it. The test host's own bookkeeping may take a few of them.
  bool afterTheData = false;
  for (std::uint64_t k = count; !afterTheData && k + 32 > count && k > 0; --k) {
    SCOPED_TRACE(k);
    const HRESULT hr = attempt(k, written);
    if (!TAllocationFaults::Hit()) continue;
    EXPECT_LT(hr, 0);
    EXPECT_EQ(TempTraces(Temp->Path()), before);
    if (written > big.size()) afterTheData = true;
  }
  EXPECT_TRUE(afterTheData) << "no allocation after the data was written failed";
}

}  // namespace
}  // namespace testhost
