#include "scanner.hpp"

#include <string>

namespace command_line {

// Built by appending: GCC 12 gives a false -Wrestrict warning on
// "'" + std::string(...).
std::string quoted(std::string_view text) {
  std::string q(1, '\'');
  q.append(text);
  q.push_back('\'');
  return q;
}

namespace {

constexpr int first_long_code = 256;

// The name part of a long option as typed, "--name" of "--name=value".
std::string_view long_name(std::string_view typed) { return typed.substr(0, typed.find('=')); }

bool is_long_option(std::string_view name, const option* long_options) {
  for (const option* o = long_options; o->name != nullptr; ++o) {
    if (name == o->name) return true;
  }
  return false;
}

}  // namespace

Scanner::Scanner(std::string_view program, std::span<const std::string_view> args,
                 std::string_view short_options, const option* long_options)
    // "-": operands come back in order as code 1; ":": a missing value as ':'.
    : short_options_("-:"), long_options_(long_options) {
  text_.emplace_back(program);
  text_.insert(text_.end(), args.begin(), args.end());
  argv_.assign(text_.size() + 1, nullptr);
  for (std::size_t k = 0; k < text_.size(); ++k) argv_[k] = text_[k].data();
  short_options_.append(short_options);
  opterr = 0;  // the caller words the messages
  optind = 0;  // a fresh scan
}

std::optional<Argument> Scanner::next() {
  const int argc = static_cast<int>(text_.size());
  Argument a;
  if (rest_ < 0) {
    const int code =
        getopt_long(argc, argv_.data(), short_options_.c_str(), long_options_, nullptr);
    if (code == -1) {
      rest_ = optind;
    } else if (code == 1) {
      a.value = optarg;
      return a;
    } else {
      // The argument that held the option is the one before its value when
      // the value came separately.
      const bool separate = optarg != nullptr && optarg == argv_[optind - 1];
      const std::string_view typed = argv_[optind - (separate ? 2 : 1)];
      const bool is_long = code >= first_long_code ||
                           ((code == '?' || code == ':') && optopt >= first_long_code) ||
                           (code == '?' && optopt == 0);
      if (is_long) {
        const std::string_view name = long_name(typed);
        if (code == '?' || !is_long_option(name.substr(2), long_options_)) {
          a.kind = Argument::Kind::unknown;
          a.shown = typed;
          return a;
        }
        a.shown = name;
      } else {
        a.shown = {'-', static_cast<char>(code == '?' || code == ':' ? optopt : code)};
        if (code == '?') {
          a.kind = Argument::Kind::unknown;
          return a;
        }
      }
      a.kind = code == ':' ? Argument::Kind::missing_value : Argument::Kind::option;
      a.code = code == ':' ? optopt : code;
      if (optarg != nullptr) a.value = optarg;
      return a;
    }
  }
  if (rest_ >= argc) return std::nullopt;
  a.value = argv_[rest_++];
  return a;
}

}  // namespace command_line
