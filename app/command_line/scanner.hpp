// The programs' command lines as getopt_long reads them, one argument at a
// time, with each option named as it was typed so that a message can quote it.
#pragma once

#include <getopt.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// `text` between single quotes.
std::string quoted(std::string_view text);

// One argument of a command line, or one option of a group of short options.
struct Argument {
  enum class Kind {
    option,         // a known option: code and value
    operand,        // an argument that is no option: value
    unknown,        // not an option of the program: shown is the argument as typed
    ambiguous,      // a prefix of several long options: shown as typed, value lists them
    missing_value,  // a known option at the end of the line without its value: code
  };
  Kind kind = Kind::operand;
  int code = 0;       // a short option's letter, a long option's val
  std::string shown;  // "-o", "--output" (in full, also when abbreviated, without "=value");
                      // the whole argument when unknown, its name when ambiguous
  std::string value;  // the option's value, empty when it takes none; the operand; when
                      // ambiguous, the candidates ("'--size', '--sync'")
};

// Reads the arguments after the program name as getopt_long does: a long
// option's value as --name=VALUE or as the next argument (whatever it starts
// with), a short option's as -oVALUE or the next argument, short options
// grouped as -ho, operands anywhere in order, and every argument after "--" an
// operand. A long option may be abbreviated to a prefix of its name that no
// other option shares ("--out" for "--output"); a prefix that several share is
// ambiguous. A long option given a value it does not take ("--help=yes") is
// unknown. Long options' vals must lie above every character
// (256 and up), so that a code tells which form was typed.
//
// Uses getopt_long's global state: one Scanner at a time, on one thread.
// Allocates only texts.
class Scanner {
 public:
  // short_options in getopt's notation ("ho:"); long_options ends with an
  // all-zero entry and outlives the scanner.
  Scanner(std::string_view program, std::span<const std::string_view> args,
          std::string_view short_options, const option* long_options);

  // The next argument; nothing once all are read.
  std::optional<Argument> next();

 private:
  std::vector<std::string> text_;  // the program name and the arguments, NUL-terminated
  std::vector<char*> argv_;
  std::string short_options_;
  const option* long_options_;
  int rest_ = -1;  // after "--": the next operand's index in argv_
};

}  // namespace command_line
