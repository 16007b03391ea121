// PacketSink: where a packet writer may send the bytes of a long document while it writes it,
// so that the whole document never has to be held in memory. The writer sends the bytes in
// order, each once; what it has not sent when it hands the packet over is the packet it hands
// over. A writer that never sends anything hands over the whole packet, as without a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // Appends `size` bytes to what was sent before. False when the output failed; the sink keeps
  // the reason for its owner, and the writer gives up the packet.
  virtual bool send(const std::uint8_t* bytes, std::size_t size) = 0;
  // As send, for the first `size` bytes of `buffer`; the sink may keep the buffer instead of
  // copying it and hand back another one (of any size) for the writer to go on with.
  virtual bool sendBuffer(std::vector<std::uint8_t>& buffer, std::size_t size) {
    return send(buffer.data(), size);
  }
};

}  // namespace ostrel
