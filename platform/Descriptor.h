#pragma once
// Descriptor helpers shared by the layer's socket, pipe and process code (not for use above platform/).

#include <cstddef>
#include <cstdint>

namespace platform::descriptor {

// Returns fd itself when it is above 2; otherwise a close-on-exec duplicate above 2 (fd is closed).
// -1 stays -1. Keeps descriptors off the standard slots, which may be free when a program runs without
// standard input: a socket must never be 0, and a child's pipe must never land on a standard slot.
int MoveAboveStdio(int fd);

// Writes all of data at offset (pwrite, retried after a signal); false when the system refuses a part.
bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Closes fd when it is >= 0, retrying nothing (close must not be retried on Linux).
void Close(int fd);

}  // namespace platform::descriptor
