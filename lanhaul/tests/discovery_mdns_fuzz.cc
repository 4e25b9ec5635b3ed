// libFuzzer target: the mDNS answer reader, the host assembly and the
// follow-up questions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mdns_messages.h"

namespace mdns = lanhaul::discovery::mdns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The packet's own id is taken as ours, so that mutations reach the records.
  const uint16_t id = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
  mdns::Records records;
  // The sender is taken from the input too (its last four bytes), so that
  // some A records count.
  uint32_t sender = 0;
  for (size_t i = size >= 4 ? size - 4 : 0; i < size; ++i) sender = (sender << 8) | data[i];
  mdns::readAnswer(in, id, sender, records);
  mdns::readAnswer(in, id, sender, records);
  (void)mdns::hostsFrom(records, "mdns");
  (void)mdns::buildQueryWire(id, mdns::missingRecords(records, {}));
  return 0;
}
