// libFuzzer target: every reader of WS-Discovery answers (datagrams, HTTP
// responses, metadata, transport addresses) over one input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wsd_messages.h"

namespace wsd = lanhaul::discovery::wsd;

// The MessageID the seeds relate to, so that mutations get past the check.
constexpr std::string_view kGetId = "urn:uuid:87ef55ba-1ca7-4b48-9887-b01838faa2f0";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto m = wsd::readMatches(in)) {
    for (const wsd::Match& match : m->matches) {
      for (const auto& x : match.xaddrs) (void)wsd::parseXAddr(x);
    }
  }
  (void)wsd::parseMetadata(in, kGetId);
  bool complete = false;
  if (const auto body = wsd::parseHttpResponse(in, false, &complete)) (void)wsd::parseMetadata(*body, kGetId);
  if (const auto body = wsd::parseHttpResponse(in, true)) (void)wsd::parseMetadata(*body, kGetId);
  (void)wsd::parseXAddr(in);
  return 0;
}
