/*
 * Cuts each argument at its switch characters while the object is built, and sorts the trimmed
 * pieces into two lists that the getters read.
 */
#include "app/KvParameter.h"

#include "rtl/Process.h"

TParamClass::TParamClass(const std::vector<rtl::String>& Parameters,
                         const TCharSet& Parameterzeichen, bool ParameterInGbS) {
  const std::vector<rtl::String> argumente =
      Parameters.empty() ? rtl::CommandLineArguments() : Parameters;
  for (const rtl::String& argument : argumente) {
    // With "/" as switch character and ParameterInGbS, "a.htm/v/fx" gives the file "a.htm" and the
    // switches "/V" and "/Fx".
    rtl::String wort;
    bool schalter = false;
    auto WortAblegen = [&] {
      rtl::String abgelegt = rtl::Trim(wort);
      wort.clear();
      // Reached with an empty word when an argument begins with a switch character.
      if (abgelegt.empty()) return;
      if (schalter) {
        if (ParameterInGbS && abgelegt.size() > 1) {
          // Full Unicode upper-casing of one character; a pair stays whole.
          size_t laenge = (abgelegt[1] >= 0xD800 && abgelegt[1] <= 0xDBFF && abgelegt.size() > 2 &&
                           abgelegt[2] >= 0xDC00 && abgelegt[2] <= 0xDFFF)
                              ? 2
                              : 1;
          abgelegt.replace(1, laenge, rtl::AnsiUpperCase(abgelegt.substr(1, laenge)));
        }
        FParameter.push_back(std::move(abgelegt));
      } else {
        FDateien.push_back(std::move(abgelegt));
      }
    };
    for (char16_t zeichen : argument) {
      if (Parameterzeichen.Contains(zeichen)) {
        // Must come before schalter is set, or the text ahead of the first switch would be stored
        // as a switch.
        WortAblegen();
        schalter = true;
      }
      wort += zeichen;
    }
    WortAblegen();
  }
}

TParamClass::~TParamClass() {
  FDateien.clear();
  FParameter.clear();
}

rtl::String TParamClass::GetDateien(std::int32_t Index) const {
  // The range check keeps 0 and negative values from the cast to size_t.
  return (Index < 1 || Index > DateienCount()) ? rtl::String() : FDateien[size_t(Index - 1)];
}

rtl::String TParamClass::GetParameter(std::int32_t Index) const {
  return (Index < 1 || Index > ParameterCount()) ? rtl::String() : FParameter[size_t(Index - 1)];
}
