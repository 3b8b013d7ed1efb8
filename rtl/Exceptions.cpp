/*
 * Composes each failure's German message for the base class, adding a separate short reason where
 * Reason() should differ from it.
 */
#include "rtl/Exceptions.h"

namespace rtl {

// Converts the member, as message is already moved from; this needs fMessage declared before
// fWhat.
Exception::Exception(String message, String reason)
    : fMessage(std::move(message)), fReason(std::move(reason)), fWhat(StringToUtf8(fMessage)) {}

// Code 5 gives "E/A-Fehler 5"; the system's text is reachable only through Reason().
EInOutError::EInOutError(int code)
    : Exception(Format(u"E/A-Fehler %d", {code}), SysErrorMessage(code)), fCode(code) {}

EListError::EListError(std::int64_t index)
    : Exception(Format(u"Listenindex außerhalb des gültigen Bereichs (%d)", {index})) {}

// With an empty systemText, Reason() falls back to the whole message, file name included.
EFOpenError::EFOpenError(std::u16string_view fileName, std::u16string_view systemText)
    : Exception(Format(u"Datei %s kann nicht geöffnet werden. %s", {fileName, systemText}),
                String(systemText)) {}

EFCreateError::EFCreateError(std::u16string_view fileName, std::u16string_view systemText)
    : Exception(Format(u"Datei \"%s\" kann nicht erstellt werden. %s", {fileName, systemText}),
                String(systemText)) {}

// No system error lies behind this, so the reason is fixed text.
EFileChanged::EFileChanged(std::u16string_view fileName)
    : Exception(Format(u"Datei \"%s\" wurde seit dem Lesen verändert.", {fileName}),
                u"inzwischen geändert") {}

EReadError::EReadError() : Exception(u"Stream-Lesefehler") {}

EWriteError::EWriteError() : Exception(u"Stream-Schreibfehler") {}

EOutOfMemory::EOutOfMemory() : Exception(u"Zu wenig Arbeitsspeicher") {}

}  // namespace rtl
