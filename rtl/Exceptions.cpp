#include "rtl/Exceptions.h"

namespace rtl {

Exception::Exception(String message)
    : fMessage(std::move(message)), fWhat(StringToUtf8(fMessage)) {}

EInOutError::EInOutError(int code) : Exception(Format(u"E/A-Fehler %d", {code})), fCode(code) {}

EListError::EListError(std::int64_t index)
    : Exception(Format(u"Listenindex außerhalb des gültigen Bereichs (%d)", {index})) {}

EFOpenError::EFOpenError(std::u16string_view fileName, std::u16string_view systemText)
    : Exception(Format(u"Datei %s kann nicht geöffnet werden. %s", {fileName, systemText})) {}

EFCreateError::EFCreateError(std::u16string_view fileName, std::u16string_view systemText)
    : Exception(Format(u"Datei \"%s\" kann nicht erstellt werden. %s", {fileName, systemText})) {}

EFileChanged::EFileChanged(std::u16string_view fileName)
    : Exception(Format(u"Datei \"%s\" wurde seit dem Lesen verändert.", {fileName})) {}

EReadError::EReadError() : Exception(u"Stream-Lesefehler") {}

EWriteError::EWriteError() : Exception(u"Stream-Schreibfehler") {}

EOutOfMemory::EOutOfMemory() : Exception(u"Zu wenig Arbeitsspeicher") {}

}  // namespace rtl
