// libFuzzer: the share cache reader on any bytes. What it reads must write
// back to a prefix-free encoding that reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool complete = false;
  const auto shares = lanhaul::parseCache(bytes, &complete);
  const std::string again = lanhaul::formatCache(shares);
  bool completeAgain = false;
  if (lanhaul::parseCache(again, &completeAgain) != shares || !completeAgain) std::abort();
  return 0;
}
