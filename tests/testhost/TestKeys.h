// A throwaway 1024-bit RSA key made with openssl for the tests, and its public key, shared
// by the tests of the platform's keys and of signing through the plug-in.
#pragma once

namespace testhost {

inline constexpr char kTestRsaKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBALBOmMrJ/BmqZFQO\n"
    "kEz5nuW0DKjn1ypIbRWtyNTRLRkwATHBs57RCgELJ6obpPpdCv77IU1e9Idlo7Qt\n"
    "qrFgAW0qzTqrJ/DLxPIDIl7kSwc5eUhdrMZO2oWWdScv0tq8YhsbNk0lIepsdoXl\n"
    "E7pQG5835NJx134b0y2ltQIrtKkLAgMBAAECgYAFH/O/CUoDsPlDnDzDkAn3YVlw\n"
    "23RcrUhGdgu9a+skrUmLmbbP6gGhcCKSBkWwZV35dXFNX3I6MVEl3qH0j/bamhyB\n"
    "42rSuZIPNRFCnz/tFo55806Oc17mdtW/Mr0m2KnrM+OKxPUDWnzMc6p413C46GA2\n"
    "Ocx2fYW2N7+ATDcmuQJBAOaIZFs0mnQVuOKRGJocZkKBu3Dq+kC7cxwfVJNk/36a\n"
    "NHxZXxmcrcVNS8fZgkVVNbXBpaZfLv5N7u3ImrGOP4UCQQDDyKrIQyRMj0UR/cN3\n"
    "ZUb/W3aldz87Ohr6xvgJ54dpN9wqHkk5X9YviiAdpAtwSwBoUdwHclt7BidGI37D\n"
    "doNPAkAjGwoNSYlrvBMXjXjtnv2DizX8EAxj5ye0VKEQgQTXRqxPc1ykDdP4g7jS\n"
    "ijDoVf2D3CVZnI0PdNa5px7Hgx3xAkAC2A9jCValpg8iy8TjHx2A6Bs5HBpXCekK\n"
    "a4l+21YkOSOBmR8HLlU2K5N72r4vy2ceHNJNaWPazaQUaL+Wp0oRAkEAt4foj3Bi\n"
    "cRpa7xEvBjN8JHtorj6EKxvYBm3TtaKy30oDGkr3BMP2VGho3k+21TgLWTxemV0k\n"
    "GzfJ2kAg/6dAjQ==\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr char kTestRsaPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCwTpjKyfwZqmRUDpBM+Z7ltAyo\n"
    "59cqSG0VrcjU0S0ZMAExwbOe0QoBCyeqG6T6XQr++yFNXvSHZaO0LaqxYAFtKs06\n"
    "qyfwy8TyAyJe5EsHOXlIXazGTtqFlnUnL9LavGIbGzZNJSHqbHaF5RO6UBufN+TS\n"
    "cdd+G9MtpbUCK7SpCwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace testhost
