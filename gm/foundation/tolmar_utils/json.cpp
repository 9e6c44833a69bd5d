#include "gm/foundation/tolmar_utils/json.h"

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

/// Gives the reader direct access to a dictionary's entries (it builds them in bulk).
class JsonReaderAccess {
 public:
  static std::vector<JsonMember>& Members(JsonDictionary& d) { return d.members_; }
};

namespace {

constexpr char kEndOfTextMessage[] = "JSON text ended where a token was expected";
constexpr char kShortEscapeMessage[] = "JSON string has fewer than four characters after \\u";
constexpr char kBadEscapeMessage[] = "JSON string has a non-hexadecimal \\u escape";
constexpr char kTooDeepMessage[] = "JSON text nests objects and arrays too deeply";

// Objects with more members than this get a hash index for the repeated-name check, so a
// huge object costs linear time rather than quadratic.
constexpr std::size_t kLinearNameCheckLimit = 32;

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
  } else if (cp < 0x10000) {  // lone surrogates land here too, in their three-byte form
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
      case '{': return Token::CurlyOpen;
      case '}': ++p_; return Token::CurlyClose;
      case '[': return Token::SquaredOpen;
      case ']': ++p_; return Token::SquaredClose;
      case ',': ++p_; return Token::Comma;
      case '"': return Token::String;
      case ':': return Token::Colon;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return Token::Number;
      default: break;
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
      case Token::CurlyOpen: return ReadObject();
      case Token::SquaredOpen: return ReadArray();
      case Token::String: return JsonValue(ReadString());
      case Token::Number: return ReadNumber();
      case Token::True: return JsonValue(true);
      case Token::False: return JsonValue(false);
      default: return JsonValue();
    }
  }

  JsonValue ReadObject() {
    DepthGuard guard(depth_);
    ++p_;  // the "{"
    std::size_t base = members_.size();
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    for (;;) {
      Token t = NextToken();
      switch (t) {
        case Token::None:
          members_.resize(base);
          return JsonValue();
        case Token::Comma:
          continue;
        case Token::CurlyClose: {
          JsonDictionary dict;
          auto& target = JsonReaderAccess::Members(dict);
          target.assign(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                        std::make_move_iterator(members_.end()));
          members_.resize(base);
          return JsonValue(std::move(dict));
        }
        default: {
          // Whatever the token, the name is read from here: the string reader skips one
          // character (normally the quote) and reads up to the next quote.
          std::string name = ReadString();
          if (NextToken() != Token::Colon) {
            members_.resize(base);
            return JsonValue();
          }
          ++p_;  // the ":"
          JsonValue value = ValueFrom(NextToken());
          Store(base, index, std::move(name), std::move(value));
        }
      }
    }
  }

  void Store(std::size_t base, std::unique_ptr<std::unordered_map<std::string, std::size_t>>& index,
             std::string&& name, JsonValue&& value) {
    std::size_t count = members_.size() - base;
    if (!index && count < kLinearNameCheckLimit) {
      for (std::size_t i = base; i < members_.size(); ++i) {
        if (members_[i].Name == name) {
          members_[i].Value = std::move(value);
          return;
        }
      }
      members_.push_back(JsonMember{std::move(name), std::move(value)});
      return;
    }
    if (!index) {
      index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = base; i < members_.size(); ++i) index->emplace(members_[i].Name, i);
    }
    auto [it, inserted] = index->emplace(name, members_.size());
    if (!inserted) {
      members_[it->second].Value = std::move(value);
      return;
    }
    members_.push_back(JsonMember{std::move(name), std::move(value)});
  }

  JsonValue ReadArray() {
    DepthGuard guard(depth_);
    ++p_;  // the "["
    std::size_t base = values_.size();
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
          JsonList list(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                        std::make_move_iterator(values_.end()));
          values_.resize(base);
          return JsonValue(std::move(list));
        }
        default: {
          JsonValue v = ValueFrom(t);
          values_.push_back(std::move(v));
        }
      }
    }
  }

  std::string ReadString() {
    if (p_ < end_) p_ += std::min<std::size_t>(SequenceLength(static_cast<unsigned char>(*p_)),
                                              static_cast<std::size_t>(end_ - p_));
    const char* start = p_;
    const auto* quote = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
    const char* stop = quote != nullptr ? quote : end_;
    const auto* backslash = static_cast<const char*>(std::memchr(p_, '\\', static_cast<std::size_t>(stop - p_)));
    if (backslash == nullptr) {
      p_ = quote != nullptr ? quote + 1 : end_;
      return std::string(start, stop);
    }
    std::string out(start, backslash);
    p_ = backslash;
    while (p_ < end_) {
      char c = *p_++;
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ == end_) break;  // a backslash at the very end ends the string
      char e = *p_++;
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (end_ - p_ < 4) throw JsonError(kShortEscapeMessage);
          int unit = Hex4(p_);
          if (unit < 0) throw JsonError(kBadEscapeMessage);
          p_ += 4;
          std::uint32_t cp = static_cast<std::uint32_t>(unit);
          if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            int low = Hex4(p_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
              p_ += 6;
            }
          }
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
    return out;
  }

  JsonValue ReadNumber() {
    const char* s = p_;
    p_ = WordEnd(p_);
    const char* e = p_;
    auto len = static_cast<std::size_t>(e - s);
    if (std::memchr(s, '.', len) != nullptr) {
      double d = 0;
      auto res = std::from_chars(s, e, d);
      if (res.ec == std::errc() && res.ptr == e) return JsonValue(d);
      return JsonValue(SlowDouble(s, e));
    }
    const char* q = s;
    bool negative = *q == '-';
    if (negative) ++q;
    auto digits = static_cast<std::size_t>(e - q);
    if (digits > 0 && digits <= 18) {
      std::int64_t v = 0;
      const char* r = q;
      for (; r < e && IsDigit(*r); ++r) v = v * 10 + (*r - '0');
      if (r == e) return JsonValue(negative ? -v : v);
    }
    return JsonValue(SlowInteger(s, e));
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Elements and members of the containers being read, innermost last; each container moves
  // its own range out when it closes, so every list and dictionary is allocated once at size.
  std::vector<JsonValue> values_;
  std::vector<JsonMember> members_;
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
