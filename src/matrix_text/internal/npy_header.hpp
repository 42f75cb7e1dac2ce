// Internal to gridkit's .npy reader and writer: the header of a .npy file,
// made and read. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gridkit/utils/text_file_error.hpp"

namespace gridkit::detail {

// Why a .npy file cannot be read as a matrix: the kind, the sentence that
// follows the file's name in what(), and the offending thing named
// (text_file_error::text()), thrown by the parsers below.
struct NpyFault {
  text_file_error::Kind kind;
  std::string what;
  std::string text;
};

// The magic, version and header length that open every .npy file.
inline constexpr std::string_view npy_magic = "\x93NUMPY";
// Room enough for the preamble of every version: the magic, two version
// bytes and a header length of 2 (version 1) or 4 bytes (versions 2 and 3).
inline constexpr std::size_t npy_preamble_room = 12;
// The longest header read: a two-dimensional array's needs less than a
// hundred bytes, and a longer one is refused before it is read.
inline constexpr std::uint32_t npy_header_limit = 65536;

struct NpyPreamble {
  int major = 0;
  int minor = 0;
  std::uint32_t header_length = 0;  // the bytes of the dictionary, padding included
  std::size_t size = 0;             // the preamble's own bytes: 10 or 12
};

// The preamble in `bytes`, the first bytes of a file (fewer than
// npy_preamble_room when the file is shorter). Throws NpyFault: bad_npy for
// no .npy magic or a version other than 1.0, 2.0 or 3.0, or a header longer
// than npy_header_limit; truncated for a file that ends inside the preamble.
NpyPreamble parse_npy_preamble(std::string_view bytes);

// What a header dictionary says of a two-dimensional array of doubles.
struct NpyShape {
  bool big_endian = false;     // '>f8' rather than '<f8'
  bool fortran_order = false;  // the values column by column
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};

// The header dictionary `dict` (the bytes after the preamble), as Python's
// literal syntax writes it: "{'descr': '<f8', 'fortran_order': False,
// 'shape': (3, 4), }", blanks and line-feeds anywhere between the tokens,
// either quote, the three keys in any order and no other. Throws NpyFault:
// bad_npy for a dictionary that cannot be read (the place named), a type
// other than '<f8' or '>f8' (text() that type, as "'<i4'"), a shape of
// other than two dimensions (text() as "3 dimensions"); shape_too_large for a
// dimension beyond the int range of RealMatrix.
NpyShape parse_npy_dict(std::string_view dict);

}  // namespace gridkit::detail
