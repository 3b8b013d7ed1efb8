// app/KvParameter.h: sorts command-line arguments into plain words (files,
// patterns, names) and switch words (those that begin with a switch character).
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

#include "rtl/Strings.h"

// A set of 8-bit characters; a character above U+00FF is never a member.
class TCharSet {
public:
  TCharSet() = default;
  TCharSet(std::initializer_list<char16_t> members) {
    for (char16_t c : members) Include(c);
  }
  void Include(char16_t c) {
    if (c <= 0xFF) fBits.set(c);
  }
  bool Contains(char16_t c) const { return c <= 0xFF && fBits.test(c); }

private:
  std::bitset<256> fBits;
};

class TParamClass {
public:
  // Sorts Parameters, or the process's arguments when Parameters is empty. A
  // switch character always begins a new word; once one has appeared in an
  // argument every further word of it is a switch word. With ParameterInGbS
  // the character after the switch character is stored upper-cased.
  TParamClass(const std::vector<rtl::String>& Parameters, const TCharSet& Parameterzeichen,
              bool ParameterInGbS);
  ~TParamClass();
  TParamClass(const TParamClass&) = delete;
  TParamClass& operator=(const TParamClass&) = delete;

  std::int32_t DateienCount() const { return std::int32_t(FDateien.size()); }
  std::int32_t ParameterCount() const { return std::int32_t(FParameter.size()); }
  // Counted from 1; an empty string outside 1..Count.
  rtl::String GetDateien(std::int32_t Index) const;
  rtl::String GetParameter(std::int32_t Index) const;

private:
  std::vector<rtl::String> FDateien;
  std::vector<rtl::String> FParameter;
};
