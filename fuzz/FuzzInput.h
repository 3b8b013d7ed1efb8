// fuzz/FuzzInput.h: what the fuzz targets share. TFuzzInput draws a target's
// choices (piece sizes, names, numbers) from its input bytes; past the end every
// draw gives zero or nothing, so that every input is a valid one. Require ends
// the program on a broken property, so that the fuzzer keeps the input and the
// replay test fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

class TFuzzInput {
public:
  TFuzzInput(const std::uint8_t* data, std::size_t size)
      : fRest(reinterpret_cast<const char*>(data), size) {}

  bool AtEnd() const { return fRest.empty(); }

  std::uint8_t Byte() {
    if (fRest.empty()) return 0;
    auto b = static_cast<std::uint8_t>(fRest.front());
    fRest.remove_prefix(1);
    return b;
  }

  // Four bytes, lowest first.
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t(Byte()) << shift;
    return value;
  }

  std::uint64_t Word64() {
    std::uint64_t low = Word();
    return low | (std::uint64_t(Word()) << 32);
  }

  // The bytes up to the next backslash, which ends the text and is dropped.
  // Saved inputs stay readable: a tag text, a backslash, a name, ...
  std::string Text() {
    const std::size_t end = fRest.find('\\');
    std::string text(fRest.substr(0, end));
    fRest.remove_prefix(end == std::string_view::npos ? fRest.size() : end + 1);
    return text;
  }

  // Everything not drawn yet.
  std::string_view Rest() {
    std::string_view rest = fRest;
    fRest = {};
    return rest;
  }

private:
  std::string_view fRest;
};

inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::fflush(stderr);
  std::abort();
}
