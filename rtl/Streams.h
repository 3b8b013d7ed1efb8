// rtl/Streams.h: byte streams. The document reads from and writes to any of
// them; TMemoryStream keeps its bytes in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Lists.h"

namespace rtl {

enum class TSeekOrigin { Beginning, Current, End };

class TStream : public TObject {
public:
  // Reads up to Count bytes at the position; returns how many were read.
  virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
  // Writes up to Count bytes at the position; returns how many were written.
  virtual std::size_t Write(const void* Buffer, std::size_t Count) = 0;
  // Moves the position and returns the new one.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::Beginning); }
  std::int64_t Size();
  // Raise EReadError / EWriteError when fewer than Count bytes could be moved.
  void ReadBuffer(void* Buffer, std::size_t Count);
  void WriteBuffer(const void* Buffer, std::size_t Count);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : fBytes(std::move(bytes)) {}

  std::size_t Read(void* Buffer, std::size_t Count) override;
  std::size_t Write(const void* Buffer, std::size_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

  const std::string& Bytes() const { return fBytes; }

private:
  std::string fBytes;
  std::size_t fPosition = 0;
};

}  // namespace rtl
