// html/HTMLSave.h (internal to html/): the bytes a document is saved as,
// made from its elements by plain functions of what it was read from.
#pragma once
#include <string>

#include "html/ElementList.h"
#include "rtl/TextFile.h"

namespace htmlsave {

// The texts of Elements in order, encoded in Encoding with its byte-order
// mark first and OddByte (0 to 255; -1 for none) last, into Bytes, whose room
// serves again.
void Encode(const TObjectsList& Elements, rtl::TTextEncoding Encoding, int OddByte,
            std::string& Bytes);

// The same bytes, made in the room of Bytes. Bytes holds what Text was
// decoded from without a loss, in Encoding, with OddByte as its last byte
// when it is not -1: the runs of elements that stand as they were read from
// Text are those bytes, copied rather than encoded again. A page of which
// only a few tags changed is saved at the speed of a copy, and the copy
// moves the bytes within their own room, so that no second buffer of the
// page's size is needed until the new bytes outgrow the old ones.
void EncodeOver(std::string& Bytes, const TSharedText& Text, const TObjectsList& Elements,
                rtl::TTextEncoding Encoding, int OddByte);

}  // namespace htmlsave
