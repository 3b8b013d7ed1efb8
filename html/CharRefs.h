// html/CharRefs.h: character references ("&amp;", "&#105;", "&#x69;") as a
// browser reads them in an attribute's value, for comparing what a value
// says; the text itself is never rewritten.
#pragma once
#include <string_view>

#include "rtl/Strings.h"

// The value with its character references replaced by what they stand for:
// a named one by the longest name it begins with (one without ";" stays as
// it is when "=", a letter or a digit follows, as a browser keeps it in an
// attribute); a numeric one of any length, its ";" optional, with 0, a
// surrogate and what lies beyond U+10FFFF read as U+FFFD and 0x80-0x9F as
// in Windows-1252. An "&" that begins no reference is itself.
rtl::String DecodeCharacterReferences(std::u16string_view Value);
