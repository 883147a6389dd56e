#pragma once
// File streams: create, open, seek, read and write, with the platform's stream
// errors naming the file and the cause. Writes go straight to the file (no
// buffer of our own), so a full disk fails the write that hit it, not the close.
//
// Share modes: Linux has none, so they are kept within this process. A file
// opened with fmShareDenyWrite cannot be opened for writing (or created) again
// here while it is open, and it cannot be opened with fmShareDenyWrite while
// another stream here writes it. Other programs are not held off.
#include <cstdint>
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

constexpr uint16_t fmCreate = 0xFF00;  // create or truncate, read and write; takes a share mode too
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  String ClassName() const override { return "EStreamError"; }
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  String ClassName() const override { return "EFCreateError"; }
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  String ClassName() const override { return "EFOpenError"; }
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  String ClassName() const override { return "EWriteError"; }
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  String ClassName() const override { return "EReadError"; }
};

class TFileStream : public TObject {
 public:
  // Raises EFCreateError (fmCreate) or EFOpenError, naming the file and the cause.
  TFileStream(const String& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const String& FileName() const { return fileName_; }
  int64_t Seek(int64_t offset, int origin);  // returns the new position
  int64_t Position() const;
  int64_t Size() const;
  // Bytes read or written; the Buffer forms raise EReadError / EWriteError on a short count.
  int Read(void* buffer, int count);
  int Write(const void* buffer, int count);
  void ReadBuffer(void* buffer, int count);
  void WriteBuffer(const void* buffer, int count);

 private:
  String fileName_;
  int fd_ = -1;
  bool writes_ = false;
  bool deniesWrite_ = false;
  uint64_t device_ = 0, inode_ = 0;
  int lastErrno_ = 0;
};
