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

// The long option whose val is `code`, as "--name".
std::string long_option_name(int code, const option* long_options) {
  for (const option* o = long_options; o->name != nullptr; ++o) {
    if (o->val == code) return std::string("--") + o->name;
  }
  return {};
}

// The long options that `name` (without "--") abbreviates, quoted and
// separated by ", "; empty when fewer than two do.
std::string candidates(std::string_view name, const option* long_options) {
  std::string list;
  int count = 0;
  for (const option* o = long_options; o->name != nullptr; ++o) {
    if (std::string_view(o->name).starts_with(name)) {
      if (count++ > 0) list += ", ";
      list += quoted(std::string("--") + o->name);
    }
  }
  return count > 1 ? list : std::string();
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
        if (code == '?') {
          a.value = optopt == 0 ? candidates(name.substr(2), long_options_) : std::string();
          a.kind = a.value.empty() ? Argument::Kind::unknown : Argument::Kind::ambiguous;
          a.shown = a.value.empty() ? typed : name;
          return a;
        }
        a.shown = long_option_name(code == ':' ? optopt : code, long_options_);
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
