#include "gm/foundation/tolmar_utils/json.h"

#include "gm/foundation/tolmar_utils/json_blocks.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace TolmarUtils {

namespace {

constexpr char kEndOfTextMessage[] = "JSON text ended where a token was expected";
// U+FFFD, what a lone surrogate escape reads as.
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr char kShortEscapeMessage[] = "JSON string has fewer than four characters after \\u";
constexpr char kBadEscapeMessage[] = "JSON string has a non-hexadecimal \\u escape";
constexpr char kTooDeepMessage[] = "JSON text nests objects and arrays too deeply";

// Objects with more members than this get a hash index for the repeated-name check, so a
// huge object costs linear time rather than quadratic.
constexpr std::size_t kLinearNameCheckLimit = 64;

enum CharClass : std::uint8_t { kWhite = 1, kBreak = 2 };

constexpr std::array<std::uint8_t, 256> MakeClassTable() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 9; c <= 13; ++c) t[c] = kWhite;
  t[' '] = kWhite;
  for (unsigned char c : {'{', '}', '[', ']', ',', ':', '"'}) t[c] = kBreak;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = MakeClassTable();

/// Byte length of the Unicode white-space character at `p` (a byte >= 0x80), or 0.
inline std::size_t UnicodeWhiteLength(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  std::size_t left = static_cast<std::size_t>(end - p);
  if (u[0] == 0xC2) {
    if (left >= 2 && (u[1] == 0x85 || u[1] == 0xA0)) return 2;
    return 0;
  }
  if (left < 3) return 0;
  if (u[0] == 0xE1) return (u[1] == 0x9A && u[2] == 0x80) ? 3 : 0;
  if (u[0] == 0xE2) {
    if (u[1] == 0x80 && ((u[2] >= 0x80 && u[2] <= 0x8A) || u[2] == 0xA8 || u[2] == 0xA9 || u[2] == 0xAF)) return 3;
    if (u[1] == 0x81 && u[2] == 0x9F) return 3;
    return 0;
  }
  if (u[0] == 0xE3) return (u[1] == 0x80 && u[2] == 0x80) ? 3 : 0;
  return 0;
}

/// Byte length of the UTF-8 sequence led by `lead` (1 for stray continuation bytes).
inline std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads four hexadecimal digits at `p`; -1 when any is not hexadecimal.
inline int Hex4(const char* p) {
  int a = HexValue(p[0]), b = HexValue(p[1]), c = HexValue(p[2]), d = HexValue(p[3]);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// A number word split the permissive way: value = 0.<digits> x 10^scale, sign apart.
struct DecimalParts {
  bool negative = false;
  std::string digits;  // significant digits: no leading zeros, trailing zeros trimmed
  std::int64_t scale = 0;
};

inline bool IsCurrencySign(const char* p, const char* end) {
  // U+00A4, the culture-neutral currency sign.
  return end - p >= 2 && static_cast<unsigned char>(p[0]) == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA4;
}

/// Splits `[p, end)` by the permissive number grammar: leading sign or "(" and currency sign,
/// digits with an optional decimal point, an optional exponent, then trailing sign, ")" and
/// currency sign. False when the whole word is not such a number.
bool SplitPermissive(const char* p, const char* end, DecimalParts& out) {
  bool signSeen = false, parens = false, currencySeen = false;
  while (p < end) {
    if (!signSeen && (*p == '+' || *p == '-')) {
      signSeen = true;
      out.negative = *p == '-';
      ++p;
    } else if (!signSeen && *p == '(') {
      signSeen = parens = out.negative = true;
      ++p;
    } else if (!currencySeen && IsCurrencySign(p, end)) {
      currencySeen = true;
      p += 2;
    } else {
      break;
    }
  }
  bool anyDigit = false, decimalPoint = false;
  std::size_t significantEnd = 0;  // digits up to the last non-zero one
  while (p < end) {
    if (IsDigit(*p)) {
      anyDigit = true;
      if (out.digits.empty() && *p == '0') {
        if (decimalPoint) --out.scale;
      } else {
        out.digits += *p;
        if (*p != '0') significantEnd = out.digits.size();
        if (!decimalPoint) ++out.scale;
      }
      ++p;
    } else if (*p == '.' && !decimalPoint) {
      decimalPoint = true;
      ++p;
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  out.digits.resize(significantEnd);
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* back = p++;
    bool expNegative = false;
    if (p < end && (*p == '+' || *p == '-')) expNegative = *p++ == '-';
    if (p < end && IsDigit(*p)) {
      std::int64_t exp = 0;
      while (p < end && IsDigit(*p)) {
        if (exp < 1'000'000) exp = exp * 10 + (*p - '0');  // beyond this every double is 0 or inf
        ++p;
      }
      out.scale += expNegative ? -exp : exp;
    } else {
      p = back;
    }
  }
  while (p < end) {
    if (!signSeen && (*p == '+' || *p == '-')) {
      signSeen = true;
      out.negative = *p == '-';
      ++p;
    } else if (parens && *p == ')') {
      parens = false;
      ++p;
    } else if (!currencySeen && IsCurrencySign(p, end)) {
      currencySeen = true;
      p += 2;
    } else {
      break;
    }
  }
  return p == end && !parens;
}

/// The integer a number word stands for; 0 when it does not read, has a fraction or overflows.
std::int64_t SlowInteger(const char* s, const char* e) {
  DecimalParts parts;
  if (!SplitPermissive(s, e, parts)) return 0;
  if (parts.digits.empty()) return 0;
  auto count = static_cast<std::int64_t>(parts.digits.size());
  if (parts.scale > 19 || parts.scale < count) return 0;
  std::uint64_t v = 0;
  for (std::int64_t i = 0; i < parts.scale; ++i) {
    unsigned digit = i < count ? static_cast<unsigned>(parts.digits[static_cast<std::size_t>(i)] - '0') : 0;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, digit, &v)) return 0;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (parts.negative) {
    if (v > kMax + 1) return 0;
    return v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  }
  if (v > kMax) return 0;
  return static_cast<std::int64_t>(v);
}

/// The double a number word stands for; 0 when it does not read, +-inf beyond the range.
double SlowDouble(const char* s, const char* e) {
  DecimalParts parts;
  if (!SplitPermissive(s, e, parts)) return 0.0;
  double magnitude = 0.0;
  if (!parts.digits.empty()) {
    std::string text = "0." + parts.digits + "e" + std::to_string(parts.scale);
    auto res = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (res.ec == std::errc::result_out_of_range) {
      magnitude = parts.scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return parts.negative ? -magnitude : magnitude;
}

enum class Token : std::uint8_t {
  None,
  CurlyOpen,
  CurlyClose,
  SquaredOpen,
  SquaredClose,
  Colon,
  Comma,
  String,
  Number,
  True,
  False,
  Null,
};

class Reader {
 public:
  Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

  JsonValue ReadTop() { return ValueFrom(NextToken()); }

 private:
  struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) {
      if (++depth_ > Json::MaxDepth) throw JsonError(kTooDeepMessage);
    }
    ~DepthGuard() { --depth_; }
    int& depth_;
  };

  const char* WordEnd(const char* p) const {
    while (p < end_) {
      auto c = static_cast<unsigned char>(*p);
      if (kClass[c] != 0) break;
      if (c >= 0x80 && UnicodeWhiteLength(p, end_) != 0) break;
      ++p;
    }
    return p;
  }

  Token NextToken() {
    if (p_ == end_) throw JsonError(kEndOfTextMessage);
    for (;;) {
      auto c = static_cast<unsigned char>(*p_);
      std::size_t skip = 0;
      if (kClass[c] == kWhite) {
        skip = 1;
      } else if (c >= 0x80) {
        skip = UnicodeWhiteLength(p_, end_);
      }
      if (skip == 0) break;
      p_ += skip;
      if (p_ == end_) return Token::None;
    }
    switch (*p_) {
      case '{':
        return Token::CurlyOpen;
      case '}':
        ++p_;
        return Token::CurlyClose;
      case '[':
        return Token::SquaredOpen;
      case ']':
        ++p_;
        return Token::SquaredClose;
      case ',':
        ++p_;
        return Token::Comma;
      case '"':
        return Token::String;
      case ':':
        return Token::Colon;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return Token::Number;
      default:
        break;
    }
    const char* start = p_;
    p_ = WordEnd(p_);  // the current character is no break and no blank, so this advances
    std::string_view word(start, static_cast<std::size_t>(p_ - start));
    if (word == "true") return Token::True;
    if (word == "false") return Token::False;
    if (word == "null") return Token::Null;
    return Token::None;
  }

  JsonValue ValueFrom(Token t) {
    switch (t) {
      case Token::CurlyOpen:
        return ReadObject();
      case Token::SquaredOpen:
        return ReadArray();
      case Token::String:
        return ReadString();
      case Token::Number:
        return ReadNumber();
      case Token::True:
        return JsonValue(true);
      case Token::False:
        return JsonValue(false);
      default:
        return JsonValue();
    }
  }

  /// Cheap stand-in for a name in the repeated-name check: equal names have equal prints.
  static std::uint32_t Fingerprint(std::string_view name) {
    if (name.empty()) return 0;
    return (static_cast<std::uint32_t>(name.size()) << 16) ^
           (static_cast<std::uint32_t>(static_cast<unsigned char>(name.front())) << 8) ^
           static_cast<unsigned char>(name.back());
  }

  JsonValue ReadObject() {
    DepthGuard guard(depth_);
    ++p_;  // the "{"
    // This object's entries and name prints sit on top of the shared stacks while it is read.
    const std::size_t base = members_.size();
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    auto drop = [&] {
      members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
      prints_.resize(base);
    };
    for (;;) {
      Token t = NextToken();
      switch (t) {
        case Token::None:
          drop();
          return JsonValue();
        case Token::Comma:
          continue;
        case Token::CurlyClose: {
          JsonValue dict = detail::JsonBlocks::DictionaryFrom(members_.data() + base, members_.size() - base);
          drop();
          return dict;
        }
        default: {
          // Whatever the token, the name is read from here: the string reader skips one
          // character (normally the quote) and reads up to the next quote.
          JsonValue name = ReadString();
          if (NextToken() != Token::Colon) {
            drop();
            return JsonValue();
          }
          ++p_;  // the ":"
          JsonValue value = ValueFrom(NextToken());
          Store(base, index, std::move(name), std::move(value));
        }
      }
    }
  }

  void Store(std::size_t base, std::unique_ptr<std::unordered_map<std::string, std::size_t>>& index, JsonValue&& name,
             JsonValue&& value) {
    std::string_view text = *name.GetString();
    const std::size_t count = members_.size() - base;
    if (!index && count < kLinearNameCheckLimit) {
      std::uint32_t print = Fingerprint(text);
      for (std::size_t i = base; i < members_.size(); ++i) {
        if (prints_[i] == print && members_[i].Name() == text) {
          members_[i].MutableValue() = std::move(value);
          return;
        }
      }
      prints_.push_back(print);
      members_.emplace_back(std::move(name), std::move(value));
      return;
    }
    if (!index) {
      index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = base; i < members_.size(); ++i) index->emplace(members_[i].Name(), i);
    }
    auto [it, inserted] = index->emplace(text, members_.size());
    if (!inserted) {
      members_[it->second].MutableValue() = std::move(value);
      return;
    }
    prints_.push_back(0);
    members_.emplace_back(std::move(name), std::move(value));
  }

  JsonValue ReadArray() {
    DepthGuard guard(depth_);
    ++p_;  // the "["
    const std::size_t base = values_.size();
    for (;;) {
      Token t = NextToken();
      switch (t) {
        case Token::None:
        case Token::Colon:  // a ":" cannot start an element: the array ends as null
          values_.resize(base);
          return JsonValue();
        case Token::Comma:
          continue;
        case Token::SquaredClose: {
          JsonValue list = detail::JsonBlocks::ListFrom(values_.data() + base, values_.size() - base);
          values_.resize(base);
          return list;
        }
        default: {
          JsonValue v = ValueFrom(t);
          values_.push_back(std::move(v));
        }
      }
    }
  }

  JsonValue ReadString() {
    if (p_ < end_)
      p_ += std::min<std::size_t>(SequenceLength(static_cast<unsigned char>(*p_)), static_cast<std::size_t>(end_ - p_));
    const char* start = p_;
    const auto* quote = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
    const char* stop = quote != nullptr ? quote : end_;
    const auto* backslash = static_cast<const char*>(std::memchr(p_, '\\', static_cast<std::size_t>(stop - p_)));
    JsonValue result;
    if (backslash == nullptr) {
      p_ = quote != nullptr ? quote + 1 : end_;
      detail::JsonBlocks::MakeString(result, start, static_cast<std::size_t>(stop - start));
      return result;
    }
    std::string& out = scratch_;
    out.assign(start, backslash);
    p_ = backslash;
    while (p_ < end_) {
      // Copy the plain run up to the next quote or backslash in one go.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
      out.append(run, p_);
      if (p_ == end_) break;
      char c = *p_++;
      if (c == '"') break;
      if (p_ == end_) break;  // a backslash at the very end ends the string
      char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (end_ - p_ < 4) throw JsonError(kShortEscapeMessage);
          int unit = Hex4(p_);
          if (unit < 0) throw JsonError(kBadEscapeMessage);
          p_ += 4;
          auto cp = static_cast<std::uint32_t>(unit);
          if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            int low = Hex4(p_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
              p_ += 6;
            }
          }
          // A surrogate left without its partner has no UTF-8 form; it reads as the
          // replacement character, so every string read can be written and stored again.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacementCharacter;
          AppendUtf8(out, cp);
          break;
        }
        default:
          // Unknown escape: the backslash and the character are both dropped.
          p_ += std::min<std::size_t>(SequenceLength(static_cast<unsigned char>(e)) - 1,
                                      static_cast<std::size_t>(end_ - p_));
          break;
      }
    }
    detail::JsonBlocks::MakeString(result, out.data(), out.size());
    return result;
  }

  bool IsWordEnd(const char* p) const {
    if (p == end_) return true;
    auto c = static_cast<unsigned char>(*p);
    return kClass[c] != 0 || (c >= 0x80 && UnicodeWhiteLength(p, end_) != 0);
  }

  JsonValue ReadNumber() {
    // Fast path: a plain JSON number followed by the end of its word. Anything else (signs at
    // the end, currency, junk, huge integers) goes through the permissive split.
    const char* s = p_;
    const char* q = s;
    bool negative = *q == '-';
    if (negative) ++q;
    const char* digitsStart = q;
    std::uint64_t v = 0;
    while (q < end_ && IsDigit(*q)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
    auto intDigits = static_cast<std::size_t>(q - digitsStart);
    if (intDigits > 0 && intDigits <= 18 && IsWordEnd(q)) {
      p_ = q;
      auto i = static_cast<std::int64_t>(v);
      return JsonValue(negative ? -i : i);
    }
    if (intDigits > 0 && q < end_ && *q == '.') {
      const char* r = q + 1;
      while (r < end_ && IsDigit(*r)) ++r;
      if (r < end_ && (*r == 'e' || *r == 'E')) {
        const char* x = r + 1;
        if (x < end_ && (*x == '+' || *x == '-')) ++x;
        if (x < end_ && IsDigit(*x)) {
          while (x < end_ && IsDigit(*x)) ++x;
          r = x;
        }
      }
      if (IsWordEnd(r)) {
        double d = 0;
        auto res = std::from_chars(s, r, d);
        if (res.ec == std::errc() && res.ptr == r) {
          p_ = r;
          return JsonValue(d);
        }
      }
    }
    p_ = WordEnd(q);
    const char* e = p_;
    if (std::memchr(s, '.', static_cast<std::size_t>(e - s)) != nullptr) return JsonValue(SlowDouble(s, e));
    return JsonValue(SlowInteger(s, e));
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Elements, entries and name prints (see Fingerprint) of the containers being read,
  // innermost last; each container moves its own range out when it closes, so every list and
  // dictionary is allocated once at its final size.
  std::vector<JsonValue> values_;
  std::vector<JsonMember> members_;
  std::vector<std::uint32_t> prints_;
  std::string scratch_;  // unescaped text of the string being read
};

}  // namespace

JsonValue Json::Deserialize(std::string_view json) {
  Reader reader(json.data(), json.data() + json.size());
  return reader.ReadTop();
}

JsonValue Json::Deserialize(const char* json) {
  if (json == nullptr) return JsonValue();
  return Deserialize(std::string_view(json));
}

std::optional<JsonValue> Json::TryDeserialize(std::string_view json) {
  try {
    return Deserialize(json);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

}  // namespace TolmarUtils
