/*
 * Reads PHP serialize() text by recursive descent in one forward pass, noting object classes and,
 * on request, building a readable tree. Value reads one value at the shared cursor and goes
 * through Members for arrays and objects, which calls Value again for each member. A reading step
 * returns false on failure and its callers return at once, so the cursor stays near the fault for
 * Run to report. Cutting the shown text does not end the reading: classes are still collected and
 * the syntax is still checked to the end.
 */
#include "phar/inspect/PhpSerialized.h"

#include <algorithm>
#include <cstdint>

#include "utils/PrintableText.h"

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The bytes PHP admits in a class name: letters, digits, '_', bytes from 0x80 and the
// namespace separator.
bool IsClassNameByte(char c) noexcept {
  // Where char is signed, a byte from 0x80 is negative and would fail the last comparison without
  // this cast.
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || IsDigit(c) || b == '_' || b >= 0x80 ||
         b == '\\';
}

// Escaped bytes shown inside double quotes: a quote gets a backslash, as a backslash already
// has one.
std::wstring QuotedText(std::string_view bytes, size_t maxBytes) {
  const std::wstring printable = PrintableText(bytes.substr(0, std::min(bytes.size(), maxBytes)), maxBytes);
  std::wstring text = L"\"";
  for (wchar_t c : printable) {
    if (c == L'"') text += L'\\';
    text += c;
  }
  text += L'"';
  return text;
}

class TReader {
 public:
  TReader(std::string_view in, const TPhpSerializedLimits &limits, bool withText,
          TPhpSerializedTree &tree)
      : In(in), Limits(limits), WithText(withText), Tree(tree) {}

  void Run() {
    Tree.Status = TPhpSerializedStatus::kDecoded;
    // One value must fill the whole input, so bytes behind it make the text malformed.
    if (Value(0) && At != In.size()) Fail(TPhpSerializedStatus::kMalformed);
    Tree.StoppedAt = At;
    if (Tree.Status != TPhpSerializedStatus::kDecoded) {
      // A partial tree is dropped, while the classes noted before the failure stay.
      Tree.Text.clear();
      // This is a plain search of the unread bytes, so a match inside a string counts too: it
      // shows that objects are possible, not that there are any.
      const std::string_view rest = In.substr(At);
      Tree.MayHoldMoreObjects =
          rest.find("O:") != std::string_view::npos || rest.find("C:") != std::string_view::npos;
    } else if (Cut) {
      // Added directly rather than through Emit, which would refuse it now; the text may therefore
      // exceed MaxTextUnits by this note.
      Tree.Text += L" ... [cut: first " + std::to_wstring(Limits.MaxTextUnits) +
                   L" characters shown]";
    }
  }

 private:
  bool Fail(TPhpSerializedStatus status) {
    // The first failure decides the status; a later one leaves it alone.
    if (Tree.Status == TPhpSerializedStatus::kDecoded) Tree.Status = status;
    return false;
  }
  bool Malformed() { return Fail(TPhpSerializedStatus::kMalformed); }

  // The shown text, cut whole at the bound: an escape, a doubled backslash or a surrogate
  // pair is never split.
  void Emit(std::wstring_view piece) {
    // After the first piece that did not fit nothing more is added, or a shorter later piece would
    // appear behind a gap.
    if (!WithText || Cut) return;
    std::wstring &text = Tree.Text;
    size_t i = 0;
    while (i < piece.size()) {
      size_t atom = 1;
      // `\x0A` moves as four units and `\\` or `\"` as two: with three units of room left, `\x0A`
      // is left out whole.
      if (piece[i] == L'\\' && i + 1 < piece.size()) atom = piece[i + 1] == L'x' ? 4 : 2;
      else if (piece[i] >= 0xD800 && piece[i] <= 0xDBFF) atom = 2;
      // A namespace separator can look like the start of an escape: at the end of `App\x` the atom
      // would be 4 with 2 units left.
      atom = std::min(atom, piece.size() - i);
      if (text.size() + atom > Limits.MaxTextUnits) {
        Cut = true;
        return;
      }
      text.append(piece.substr(i, atom));
      i += atom;
    }
  }
  // A string's bytes, converted only as far as the text still has room for (a byte is at
  // least half a UTF-16 unit).
  void EmitQuoted(std::string_view bytes) {
    if (!WithText || Cut) return;
    // Emit never lets the text grow past the bound, so this cannot wrap. With room for 10 units,
    // at most 28 bytes are converted; they give at least 14 units, enough for Emit to notice the
    // cut.
    const size_t room = Limits.MaxTextUnits - Tree.Text.size();
    Emit(QuotedText(bytes, 2 * room + 8));
  }

  bool Expect(char c) {
    if (At >= In.size() || In[At] != c) return Malformed();
    ++At;
    return true;
  }
  bool Expect(std::string_view s) {
    for (char c : s)
      if (!Expect(c)) return false;
    return true;
  }

  // Digits only; a number past the input's size is no length or count that could fit.
  bool Unsigned(size_t &n) {
    const size_t start = At;
    n = 0;
    while (At < In.size() && IsDigit(In[At])) {
      // Tested before each further digit, which also keeps n from overflowing. In a 50-byte input
      // "600" fails at its third digit, but "99" passes, so callers still compare the result with
      // the bytes left.
      if (n > In.size()) return Malformed();
      n = n * 10 + static_cast<size_t>(In[At] - '0');
      ++At;
    }
    return At != start || Malformed();
  }

  // A 64-bit integer, as PHP reads one: an optional sign, digits, no overflow.
  bool Integer(long long &value) {
    bool negative = false;
    if (At < In.size() && (In[At] == '+' || In[At] == '-')) negative = In[At++] == '-';
    const size_t start = At;
    unsigned long long n = 0;
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    while (At < In.size() && IsDigit(In[At])) {
      const auto digit = static_cast<unsigned long long>(In[At] - '0');
      // Tests for overflow before it happens: 922337203685477580 may be followed by 7 but not by
      // 8, unless the number is negative.
      if (n > (limit - digit) / 10) return Malformed();
      n = n * 10 + digit;
      ++At;
    }
    if (At == start) return Malformed();
    // Negated while unsigned, since the lowest value has no positive counterpart in long long.
    value = negative ? static_cast<long long>(0 - n) : static_cast<long long>(n);
    return true;
  }

  // PHP's float forms: an integer, a decimal with digits on at least one side of the point,
  // either with an exponent, INF, -INF, NAN.
  bool Float(std::string_view &text) {
    const size_t start = At;
    for (std::string_view word : {"NAN", "-INF", "INF"}) {
      if (In.substr(At, word.size()) == word) {
        At += word.size();
        text = word;
        return true;
      }
    }
    if (At < In.size() && (In[At] == '+' || In[At] == '-')) ++At;
    // Counts digits on both sides of the point together, so "5." and ".5" pass and "." fails.
    size_t digits = 0;
    while (At < In.size() && IsDigit(In[At])) ++At, ++digits;
    if (At < In.size() && In[At] == '.') {
      ++At;
      while (At < In.size() && IsDigit(In[At])) ++At, ++digits;
    }
    if (digits == 0) return Malformed();
    if (At < In.size() && (In[At] == 'e' || In[At] == 'E')) {
      ++At;
      if (At < In.size() && (In[At] == '+' || In[At] == '-')) ++At;
      const size_t exponent = At;
      while (At < In.size() && IsDigit(In[At])) ++At;
      if (At == exponent) return Malformed();
    }
    // The number is kept as written and not converted, so showing it cannot round it.
    text = In.substr(start, At - start);
    return true;
  }

  // len:"bytes" of a string, a class name or an enum case.
  bool Counted(std::string_view &bytes) {
    size_t length = 0;
    if (!Unsigned(length) || !Expect(":\"")) return false;
    // Comparing with the bytes left avoids a sum that could overflow. The length alone ends the
    // string: `3:"a"b"` holds a quote as its second byte. The result is a view into the input.
    if (length > In.size() - At) return Malformed();
    bytes = In.substr(At, length);
    At += length;
    return Expect('"');
  }

  // The old escaped form: a backslash and two hexadecimal digits stand for one byte.
  bool EscapedString(std::string &bytes) {
    size_t length = 0;
    if (!Unsigned(length) || !Expect(":\"")) return false;
    if (length > In.size() - At) return Malformed();
    bytes.clear();
    auto hex = [](char c) -> int {
      if (IsDigit(c)) return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // The length counts decoded bytes, not input bytes: `3:"a\41b"` takes five bytes between the
    // quotes and gives "aAb". The check above is thus only a lower bound, and the end is tested
    // again for each byte.
    for (size_t i = 0; i < length; ++i) {
      if (At >= In.size()) return Malformed();
      if (In[At] != '\\') {
        bytes += In[At++];
        continue;
      }
      if (In.size() - At < 3 || hex(In[At + 1]) < 0 || hex(In[At + 2]) < 0) return Malformed();
      bytes += static_cast<char>(hex(In[At + 1]) * 16 + hex(In[At + 2]));
      At += 3;
    }
    return Expect('"');
  }

  bool ClassName(std::string_view &name) {
    if (!Counted(name)) return false;
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsClassNameByte)) return Malformed();
    // Noted as soon as the name is read, so the class is listed even if its properties then fail
    // to read.
    NoteClass(name);
    return true;
  }

  void NoteClass(std::string_view name) {
    std::vector<std::string> &classes = Tree.Classes;
    // Names are compared byte for byte, and a repeat does not set MoreClasses even when the list
    // is full.
    if (std::find(classes.begin(), classes.end(), name) != classes.end()) return;
    if (classes.size() >= Limits.MaxClasses) {
      Tree.MoreClasses = true;
      return;
    }
    classes.emplace_back(name);
  }

  // An array key or property name: an integer or a string, not counted as a value.
  bool Key(std::string *name) {
    // With a null `name`, as for arrays, the key is shown here. Otherwise a string is handed back
    // raw for PropertyName to take apart, and only a number is shown here.
    if (In.size() - At < 2 || In[At + 1] != ':') return Malformed();
    const char type = In[At];
    At += 2;
    if (type == 'i') {
      long long n = 0;
      if (!Integer(n) || !Expect(';')) return false;
      // A property of a number is shown as an array's key is.
      if (name != nullptr) name->clear();
      Emit(std::to_wstring(n));
      return true;
    }
    std::string escaped;
    std::string_view bytes;
    if (type == 's') {
      if (!Counted(bytes)) return false;
    } else if (type == 'S') {
      if (!EscapedString(escaped)) return false;
      bytes = escaped;
    } else {
      return Malformed();
    }
    if (!Expect(';')) return false;
    if (name != nullptr) {
      *name = bytes;
      return true;
    }
    EmitQuoted(bytes);
    return true;
  }

  // A property name: public as it is, protected as NUL * NUL name, private as NUL class NUL
  // name.
  bool PropertyName() {
    std::string name;
    // Looked at before Key moves the cursor: afterwards a number and an empty property name would
    // both leave `name` empty.
    const bool number = At < In.size() && In[At] == 'i';
    if (!Key(&name)) return false;
    if (number) return true;
    // For NUL * NUL id the second NUL is at 2 and the name starts at 3; for NUL Foo NUL id it is
    // at 4, with the class in bytes 1 to 3. Without a second NUL the whole name is shown as
    // public.
    const size_t second = name.size() > 1 && name[0] == '\0' ? name.find('\0', 1) : std::string::npos;
    if (second == std::string::npos) {
      EmitQuoted(name);
    } else if (second == 2 && name[1] == '*') {
      EmitQuoted(std::string_view(name).substr(3));
      Emit(L" (protected)");
    } else {
      EmitQuoted(std::string_view(name).substr(second + 1));
      Emit(L" (private " + PhpClassNameText(std::string_view(name).substr(1, second - 1)) + L")");
    }
    return true;
  }

  // count:{ key value ... } of an array or an object's properties.
  bool Members(size_t depth, bool properties) {
    size_t count = 0;
    if (!Unsigned(count) || !Expect(":{")) return false;
    // Bounds the recursion and so the stack. With MaxDepth 1 an outer array is read, but one
    // inside it fails, even an empty one.
    if (depth + 1 > Limits.MaxDepth) return Fail(TPhpSerializedStatus::kTooDeep);
    // Each member takes four bytes at least.
    if (count > (In.size() - At) / 4) return Malformed();
    Emit(properties ? L" {" : L"[");
    for (size_t i = 0; i < count; ++i) {
      if (i != 0) Emit(L", ");
      if (!(properties ? PropertyName() : Key(nullptr))) return false;
      Emit(L" => ");
      if (!Value(depth + 1)) return false;
    }
    Emit(properties ? L"}" : L"]");
    // The brace must follow exactly `count` members; further ones are malformed.
    return Expect('}');
  }

  bool Reference(const wchar_t *words, bool pushed) {
    size_t n = 0;
    if (!Unsigned(n) || !Expect(';')) return false;
    // A value can only refer to one before it.
    const size_t before = pushed ? Values - 1 : Values;
    if (n == 0 || n > before) return Malformed();
    // The target is named by number and not followed, so a cycle cannot make the reading loop.
    Emit(words + std::to_wstring(n));
    return true;
  }

  bool Value(size_t depth) {
    if (In.size() - At < 2) return Malformed();
    const char type = In[At];
    // `R` takes no number, which keeps the numbering that references rely on. The cursor is still
    // on the type letter here, so an object refused by this limit is found by Run's search of the
    // rest.
    if (type != 'R' && ++Values > Limits.MaxValues) return Fail(TPhpSerializedStatus::kTooManyValues);
    // Handled before the colon test, as null is the one value without a colon.
    if (type == 'N') {
      if (!Expect("N;")) return false;
      Emit(L"null");
      return true;
    }
    if (In[At + 1] != ':') return Malformed();
    At += 2;
    switch (type) {
      case 'b': {
        if (At >= In.size() || (In[At] != '0' && In[At] != '1')) return Malformed();
        const bool value = In[At++] == '1';
        if (!Expect(';')) return false;
        Emit(value ? L"true" : L"false");
        return true;
      }
      case 'i': {
        long long n = 0;
        if (!Integer(n) || !Expect(';')) return false;
        Emit(std::to_wstring(n));
        return true;
      }
      case 'd': {
        std::string_view text;
        if (!Float(text) || !Expect(';')) return false;
        Emit(std::wstring(text.begin(), text.end()));
        return true;
      }
      case 's': {
        std::string_view bytes;
        if (!Counted(bytes) || !Expect(';')) return false;
        EmitQuoted(bytes);
        return true;
      }
      case 'S': {
        std::string bytes;
        if (!EscapedString(bytes) || !Expect(';')) return false;
        EmitQuoted(bytes);
        return true;
      }
      case 'a':
        return Members(depth, false);
      case 'O': {
        std::string_view name;
        if (!ClassName(name) || !Expect(':')) return false;
        Emit(L"object " + PhpClassNameText(name));
        return Members(depth, true);
      }
      case 'C': {
        std::string_view name;
        size_t length = 0;
        if (!ClassName(name) || !Expect(':') || !Unsigned(length) || !Expect(":{")) return false;
        if (length > In.size() - At) return Malformed();
        // The payload is in the class's own format, so it is taken by its length and shown as a
        // quoted string, not read as values.
        const std::string_view data = In.substr(At, length);
        At += length;
        if (!Expect('}')) return false;
        Emit(L"object " + PhpClassNameText(name) + L" (Serializable) ");
        EmitQuoted(data);
        return true;
      }
      case 'E': {
        std::string_view name;
        // Counted rather than ClassName: the text holds a colon, which no class name may, and an
        // enum case is not noted among the object classes. `Suit:Hearts` is shown as `enum
        // Suit::Hearts`.
        if (!Counted(name) || !Expect(';')) return false;
        const size_t colon = name.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size())
          return Malformed();
        Emit(L"enum " + PhpClassNameText(name.substr(0, colon)) + L"::" +
             PrintableText(name.substr(colon + 1), name.size()));
        return true;
      }
      case 'r':
        return Reference(L"same object as value ", true);
      case 'R':
        return Reference(L"reference to value ", false);
      default:
        // Steps back to the type letter, so that StoppedAt points at the unknown type and Run's
        // search includes it.
        At -= 2;
        return Malformed();
    }
  }

  std::string_view In;
  // Offset of the next unread byte, never past In.size(); the subtractions from the size rely on
  // that.
  size_t At = 0;
  const TPhpSerializedLimits &Limits;
  bool WithText;
  TPhpSerializedTree &Tree;
  // Values numbered so far, the outermost being 1; keys are not counted.
  size_t Values = 0;
  bool Cut = false;
};

}  // namespace

TPhpSerializedTree ReadPhpSerialized(std::string_view bytes, const TPhpSerializedLimits &limits,
                                     bool withText) {
  TPhpSerializedTree tree;
  TReader(bytes, limits, withText, tree).Run();
  return tree;
}

// Each part between separators is escaped by itself, because PrintableText would double the
// backslash: App\Bar keeps its single one.
std::wstring PhpClassNameText(std::string_view name) {
  std::wstring text;
  size_t start = 0;
  while (true) {
    const size_t separator = name.find('\\', start);
    // For the last part `separator` is npos, and the huge length that results makes substr take
    // the rest.
    const std::string_view part = name.substr(start, separator - start);
    text += PrintableText(part, part.size());
    if (separator == std::string_view::npos) break;
    text += L'\\';
    start = separator + 1;
  }
  return text;
}
