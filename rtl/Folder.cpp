#include "rtl/Folder.h"

#include <mutex>
#include <utility>

#include "rtl/FolderPlatform.h"

namespace rtl {

namespace {

std::mutex gHookLock;
std::function<void(TSaveStep, std::u16string_view)> gHook;

}  // namespace

void SetSaveHook(std::function<void(TSaveStep, std::u16string_view)> hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gHook = std::move(hook);
}

// Called by the platform's saves; no hook is the common case, so it costs a
// lock and a test.
void CallSaveHook(TSaveStep step, std::u16string_view name) {
  std::function<void(TSaveStep, std::u16string_view)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    if (!gHook) return;
    hook = gHook;
  }
  hook(step, name);
}

bool IsTemporaryName(std::u16string_view name) {
  return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix) &&
         name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size();
}

}  // namespace rtl
