// rtl/Exceptions.h: the platform's exception family. Every failure of the file
// system and of the platform's services reaches the layers above as one of
// these, with its short class name and its German message.
#pragma once
#include <exception>
#include <string>

#include "rtl/Strings.h"

namespace rtl {

class Exception : public std::exception {
public:
  explicit Exception(String message, String reason = {});
  const String& Message() const { return fMessage; }
  // Why it failed, in a few words without the name of what failed: the
  // system's own text for an error of the system; the message otherwise.
  const String& Reason() const { return fReason.empty() ? fMessage : fReason; }
  // The short class name shown in the one-line failure report.
  virtual String ClassName() const { return u"Exception"; }
  const char* what() const noexcept override { return fWhat.c_str(); }

private:
  String fMessage;
  String fReason;
  std::string fWhat;
};

// A failed read or write of a channel; Code is the system error number.
class EInOutError : public Exception {
public:
  explicit EInOutError(int code);
  int Code() const { return fCode; }
  String ClassName() const override { return u"EInOutError"; }

private:
  int fCode;
};

class EListError : public Exception {
public:
  // "Listenindex außerhalb des gültigen Bereichs (index)".
  explicit EListError(std::int64_t index);
  String ClassName() const override { return u"EListError"; }
};

class EFOpenError : public Exception {
public:
  EFOpenError(std::u16string_view fileName, std::u16string_view systemText);
  String ClassName() const override { return u"EFOpenError"; }
};

class EFCreateError : public Exception {
public:
  EFCreateError(std::u16string_view fileName, std::u16string_view systemText);
  String ClassName() const override { return u"EFCreateError"; }
};

// The file is no longer the one that was read: changed, replaced or deleted by
// another program meanwhile.
class EFileChanged : public Exception {
public:
  explicit EFileChanged(std::u16string_view fileName);
  String ClassName() const override { return u"EFileChanged"; }
};

class EConvertError : public Exception {
public:
  using Exception::Exception;
  String ClassName() const override { return u"EConvertError"; }
};

// A stream delivered or took fewer bytes than asked for.
class EReadError : public Exception {
public:
  EReadError();
  String ClassName() const override { return u"EReadError"; }
};

class EWriteError : public Exception {
public:
  EWriteError();
  String ClassName() const override { return u"EWriteError"; }
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory();
  String ClassName() const override { return u"EOutOfMemory"; }
};

// The system's own text for an error number (strerror, FormatMessageW).
String SysErrorMessage(int code);

}  // namespace rtl
