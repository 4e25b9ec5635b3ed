// libFuzzer: what lanhaul reads from a helper, on any bytes: frames, and in
// them share lists, file information and tree node records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol.h"

namespace {

namespace proto = lanhaul::proto;

void decode(const proto::Frame& f, proto::TreeBuilder& tree) {
  proto::Decoder d(f.payload);
  switch (f.type) {
    case proto::kNodes:
      tree.addNodes(f.payload);
      break;
    case proto::kShareList: {
      const uint32_t n = d.u32();
      for (uint32_t i = 0; i < n && d.ok(); ++i) {
        d.u32();
        d.str();
      }
      break;
    }
    case proto::kInfo:
      d.i32();
      d.u8();
      d.u64();
      d.time();
      d.time();
      break;
    case proto::kLog:
      d.u8();
      d.str();
      break;
    default:
      d.i32();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fed in two pieces, as a socket may deliver them.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  proto::FrameReader reader;
  proto::TreeBuilder tree;
  reader.feed(bytes.substr(0, cut));
  while (auto f = reader.next()) decode(*f, tree);
  reader.feed(bytes.substr(cut));
  while (auto f = reader.next()) decode(*f, tree);
  if (auto root = tree.finish()) {
    // Sizes sum over the whole tree without fault, whatever its shape.
    (void)root->size();
  }
  return 0;
}
