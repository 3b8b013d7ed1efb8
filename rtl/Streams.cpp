/*
 * Builds the size query and the exact-count transfers of TStream on its virtual Read, Write and
 * Seek, and implements those three over a byte string with one position shared by reading and
 * writing.
 */
#include "rtl/Streams.h"

#include <algorithm>
#include <cstring>

#include "rtl/Exceptions.h"

namespace rtl {

std::int64_t TStream::Size() {
  std::int64_t position = Position();
  std::int64_t size = Seek(0, TSeekOrigin::End);
  // Measuring moved the position to the end, so it is put back.
  SetPosition(position);
  return size;
}

void TStream::ReadBuffer(void* Buffer, std::size_t Count) {
  if (Read(Buffer, Count) != Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, std::size_t Count) {
  if (Write(Buffer, Count) != Count) throw EWriteError();
}

std::size_t TMemoryStream::Read(void* Buffer, std::size_t Count) {
  // Seek may leave the position past the end; returning here keeps the subtraction below from
  // wrapping.
  if (fPosition >= fBytes.size()) return 0;
  Count = std::min(Count, fBytes.size() - fPosition);
  std::memcpy(Buffer, fBytes.data() + fPosition, Count);
  fPosition += Count;
  return Count;
}

std::size_t TMemoryStream::Write(const void* Buffer, std::size_t Count) {
  if (Count == 0) return 0;
  // Growing fills a gap with zero bytes: writing 2 bytes at position 5 of a 3-byte stream makes 7,
  // with bytes 3 and 4 zero.
  if (fPosition + Count > fBytes.size()) fBytes.resize(fPosition + Count);
  std::memcpy(fBytes.data() + fPosition, Buffer, Count);
  fPosition += Count;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = Origin == TSeekOrigin::Beginning ? 0
                      : Origin == TSeekOrigin::Current ? std::int64_t(fPosition)
                                                       : std::int64_t(fBytes.size());
  // Clamped at 0 only, not at the end.
  fPosition = std::size_t(std::max<std::int64_t>(0, base + Offset));
  return std::int64_t(fPosition);
}

}  // namespace rtl
