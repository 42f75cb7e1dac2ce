#include "matrix_text/internal/npy_header.hpp"

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/internal/stop_error.hpp"

// The dictionary is read by a small recursive-descent parser of the few
// Python literals a header holds (strings, True and False, tuples of
// integers), never evaluated: every byte is looked at once, nothing is
// allocated beyond a few short strings, and any other input is a fault that
// names the byte where reading stopped.

namespace gridkit::detail {
namespace {

using Kind = text_file_error::Kind;

// Texts named in a fault are cut to this many bytes.
constexpr std::size_t shown_bytes = 40;

std::string shown(std::string_view s) {
  return escaped(s.substr(0, shown_bytes)) + (s.size() > shown_bytes ? "..." : "");
}

// `s` shown between single quotes, built in steps (GCC 12 warns falsely,
// -Wrestrict, on "'" + a temporary).
std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q += shown(s);
  q += '\'';
  return q;
}

[[noreturn]] void refuse(std::string what, std::string text = {}) {
  throw NpyFault{Kind::bad_npy, std::move(what), std::move(text)};
}

std::uint32_t little_endian(std::string_view b) {
  std::uint32_t v = 0;
  for (std::size_t k = b.size(); k-- > 0;) v = v << 8 | static_cast<unsigned char>(b[k]);
  return v;
}

// One dimension as written, and its value (UINT64_MAX when beyond it).
struct Dimension {
  std::string_view digits;
  std::uint64_t value = 0;
};

class DictReader {
 public:
  explicit DictReader(std::string_view s) : s_(s) {}

  NpyShape read() {
    blanks();
    expect('{', "'{'");
    bool have_descr = false;
    bool have_order = false;
    bool have_shape = false;
    std::string descr;
    bool fortran = false;
    std::vector<Dimension> shape;
    blanks();
    while (!at('}')) {
      const std::size_t key_at = i_;
      const std::string_view key = string_literal("a key");
      blanks();
      expect(':', "':'");
      blanks();
      const auto once = [&](bool& seen) {
        if (seen) fail_at(key_at, "the key " + quoted(key) + " twice");
        seen = true;
      };
      if (key == "descr") {
        once(have_descr);
        descr = at('[') ? (skip_nested(), std::string("a structured type"))
                        : quoted(string_literal("a type string"));
      } else if (key == "fortran_order") {
        once(have_order);
        fortran = truth();
      } else if (key == "shape") {
        once(have_shape);
        shape = tuple();
      } else {
        fail_at(key_at, "the unknown key " + quoted(key));
      }
      blanks();
      if (at(',')) {
        ++i_;
        blanks();
      } else if (!at('}')) {
        fail("',' or '}'");
      }
    }
    ++i_;
    blanks();
    if (i_ != s_.size()) fail("the end of the header");
    if (!have_descr) refuse("the header has no 'descr'");
    if (!have_order) refuse("the header has no 'fortran_order'");
    if (!have_shape) refuse("the header has no 'shape'");

    NpyShape r;
    if (descr == "'<f8'" || descr == "'>f8'") {
      r.big_endian = descr[1] == '>';
    } else {
      refuse("the values are " + descr + ", not doubles ('<f8' or '>f8')", descr);
    }
    if (shape.size() != 2) {
      const std::string dims =
          std::to_string(shape.size()) + (shape.size() == 1 ? " dimension" : " dimensions");
      refuse("the array has " + dims + ", not 2", dims);
    }
    if (shape[0].value > INT_MAX || shape[1].value > INT_MAX) {
      const std::string text = "(" + shown(shape[0].digits) + ", " + shown(shape[1].digits) + ")";
      throw NpyFault{Kind::shape_too_large,
                     "the shape " + text + " is beyond the int range of a matrix", text};
    }
    r.fortran_order = fortran;
    r.rows = shape[0].value;
    r.cols = shape[1].value;
    return r;
  }

 private:
  [[nodiscard]] bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // Python's blanks between tokens (a header pads with blanks and ends with
  // a line-feed).
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r' ||
                              s_[i_] == '\f' || s_[i_] == '\v')) {
      ++i_;
    }
  }

  [[noreturn]] static void fail_at(std::size_t at, const std::string& what) {
    refuse("damaged header: " + what + " at byte " + std::to_string(at) + " of the dictionary");
  }

  // Reading stopped here, where `wanted` should come.
  [[noreturn]] void fail(const std::string& wanted) const {
    if (i_ == s_.size()) fail_at(i_, "the header ends where " + wanted + " should come");
    fail_at(i_, quoted(s_.substr(i_, 1)) + " where " + wanted + " should come");
  }

  void expect(char c, const char* wanted) {
    if (!at(c)) fail(wanted);
    ++i_;
  }

  // A quoted string without escapes; its contents.
  std::string_view string_literal(const char* wanted) {
    if (!at('\'') && !at('"')) fail(wanted);
    const char quote = s_[i_++];
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != quote) {
      if (s_[i_] == '\\' || s_[i_] == '\n') fail("the string's end");
      ++i_;
    }
    if (i_ == s_.size()) fail("the string's end");
    return s_.substr(start, i_++ - start);
  }

  bool truth() {
    for (const std::string_view word : {std::string_view("True"), std::string_view("False")}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return word == "True";
      }
    }
    fail("True or False");
  }

  // A tuple of non-negative integers: "()", "(3,)", "(3, 4)" or "(3, 4,)",
  // each perhaps with Python 2's L ("(3L, 4L)"); "(3)" is an integer, no
  // tuple.
  std::vector<Dimension> tuple() {
    expect('(', "the shape's '('");
    std::vector<Dimension> dims;
    bool comma = false;
    blanks();
    while (!at(')')) {
      if (i_ == s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("a dimension");
      // A header has a few dimensions: far more is a damaged one.
      if (dims.size() == 64) fail_at(i_, "more than 64 dimensions");
      Dimension d;
      const std::size_t start = i_;
      for (; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
        const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
        d.value = d.value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : d.value * 10 + digit;
      }
      d.digits = s_.substr(start, i_ - start);
      if (d.digits.size() > 1 && d.digits[0] == '0') fail_at(start, "a dimension with a leading 0");
      // Python 2's long integers, in files written by old versions of numpy.
      if (at('L')) ++i_;
      dims.push_back(d);
      blanks();
      comma = at(',');
      if (comma) {
        ++i_;
        blanks();
      } else if (!at(')')) {
        fail("',' or ')'");
      }
    }
    if (dims.size() == 1 && !comma) fail_at(i_, "a shape that is no tuple");
    ++i_;
    return dims;
  }

  // A list or tuple of any depth, strings inside it skipped whole.
  void skip_nested() {
    int depth = 0;
    do {
      if (i_ == s_.size()) fail("the type list's end");
      const char c = s_[i_];
      if (c == '\'' || c == '"') {
        (void)string_literal("a string");
        continue;
      }
      if (c == '[' || c == '(') ++depth;
      if (c == ']' || c == ')') --depth;
      ++i_;
    } while (depth > 0);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

NpyPreamble parse_npy_preamble(std::string_view bytes) {
  const std::size_t have = std::min(bytes.size(), npy_magic.size());
  if (bytes.substr(0, have) != npy_magic.substr(0, have)) {
    refuse("no .npy file: it does not begin with \\x93NUMPY");
  }
  if (bytes.size() < 8) throw NpyFault{Kind::truncated, "the file ends inside its preamble", {}};
  NpyPreamble p;
  p.major = static_cast<unsigned char>(bytes[6]);
  p.minor = static_cast<unsigned char>(bytes[7]);
  if (p.minor != 0 || p.major < 1 || p.major > 3) {
    const std::string version =
        "version " + std::to_string(p.major) + "." + std::to_string(p.minor);
    refuse(".npy " + version + ", not 1.0, 2.0 or 3.0", version);
  }
  p.size = p.major == 1 ? 10 : 12;
  if (bytes.size() < p.size) {
    throw NpyFault{Kind::truncated, "the file ends inside its preamble", {}};
  }
  p.header_length = little_endian(bytes.substr(8, p.size - 8));
  if (p.header_length > npy_header_limit) {
    refuse("a header of " + std::to_string(p.header_length) + " bytes, more than " +
           std::to_string(npy_header_limit) + " that a matrix's header may hold");
  }
  return p;
}

NpyShape parse_npy_dict(std::string_view dict) { return DictReader(dict).read(); }

}  // namespace gridkit::detail
