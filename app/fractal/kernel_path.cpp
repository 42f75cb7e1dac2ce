// The kernel paths this CPU runs, read once from CPUID and XGETBV: a wider
// path needs both the instructions and an operating system that saves their
// registers on a context switch (XCR0: bits 1 and 2 for the SSE and AVX
// state, and 5, 6 and 7 for AVX-512's mask registers and the upper halves
// and upper sixteen of its vector registers).
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "escape_time.hpp"

namespace fractal {

namespace {

struct Cpu {
  bool avx2 = false;
  bool avx512 = false;
};

Cpu read_cpu() noexcept {
  Cpu cpu;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return cpu;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return cpu;
  unsigned xcr0 = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return cpu;
  cpu.avx2 = (xcr0 & 0x6U) == 0x6U && (b & bit_AVX2) != 0;
  constexpr unsigned avx512_state = 0xE6U;
  constexpr unsigned avx512_bits = bit_AVX512F | bit_AVX512DQ | bit_AVX512VL;
  cpu.avx512 =
      cpu.avx2 && (xcr0 & avx512_state) == avx512_state && (b & avx512_bits) == avx512_bits;
  return cpu;
}

const Cpu& this_cpu() noexcept {
  static const Cpu cpu = read_cpu();
  return cpu;
}

constexpr const char* variable = "GRIDKIT_FRACTAL_KERNEL";

// `text` with every byte but printable ASCII shown as \xHH.
std::string shown(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace

bool path_runs(KernelPath path) noexcept {
  switch (path) {
    case KernelPath::scalar:
    case KernelPath::sse2:
      return true;  // part of every x86-64 CPU
    case KernelPath::avx2:
      return this_cpu().avx2;
    case KernelPath::avx512:
      return this_cpu().avx512;
  }
  return false;
}

KernelPath widest_path() noexcept {
  if (path_runs(KernelPath::avx512)) return KernelPath::avx512;
  return path_runs(KernelPath::avx2) ? KernelPath::avx2 : KernelPath::sse2;
}

const char* path_name(KernelPath path) noexcept {
  switch (path) {
    case KernelPath::scalar:
      return "scalar";
    case KernelPath::sse2:
      return "sse2";
    case KernelPath::avx2:
      return "avx2";
    case KernelPath::avx512:
      return "avx512";
  }
  return "?";
}

KernelPath chosen_path(std::string& problem) {
  problem.clear();
  const char* const value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return widest_path();
  for (const KernelPath path :
       {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2, KernelPath::avx512}) {
    if (std::string_view(value) != path_name(path)) continue;
    if (path_runs(path)) return path;
    problem = std::string(variable) + "=" + value +
              ": this CPU or its operating system does not run " +
              (path == KernelPath::avx2 ? "AVX2" : "AVX-512");
    return widest_path();
  }
  problem = std::string(variable) + "=" + shown(value) +
            ": no such kernel path (scalar, sse2, avx2 or avx512)";
  return widest_path();
}

}  // namespace fractal
