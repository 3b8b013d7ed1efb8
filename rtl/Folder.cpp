#include "rtl/Folder.h"

#include <algorithm>
#include <atomic>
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

namespace {

std::function<void(std::u16string_view)> gReadHook;
// Reads run on several threads at once: without a hook they take no lock.
std::atomic<bool> gReadHookSet{false};

}  // namespace

void SetReadHook(std::function<void(std::u16string_view)> hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gReadHookSet = bool(hook);
  gReadHook = std::move(hook);
}

void CallReadHook(std::u16string_view name) {
  if (!gReadHookSet.load(std::memory_order_relaxed)) return;
  std::function<void(std::u16string_view)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    hook = gReadHook;
  }
  if (hook) hook(name);
}

namespace {

std::function<void()> gLateCloseHook;
std::atomic<bool> gLateCloseHookSet{false};

}  // namespace

void SetLateCloseHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gLateCloseHookSet = bool(hook);
  gLateCloseHook = std::move(hook);
}

void CallLateCloseHook() {
  if (!gLateCloseHookSet.load(std::memory_order_relaxed)) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    hook = gLateCloseHook;
  }
  if (hook) hook();
}

String TFolder::Path() const {
  std::size_t length = 0;
  for (const TFolder* folder = this; folder != nullptr; folder = folder->fParent.get()) {
    length += folder->fName.size();
  }
  String path(length, u'\0');
  for (const TFolder* folder = this; folder != nullptr; folder = folder->fParent.get()) {
    length -= folder->fName.size();
    std::copy(folder->fName.begin(), folder->fName.end(), path.begin() + std::ptrdiff_t(length));
  }
  return path;
}

void TFolder::ReleaseParents() const {
  TFolderRef parent = std::move(fParent);
  // Nobody else holds it: nobody can take another reference meanwhile.
  while (parent && parent.use_count() == 1) parent = std::move(parent->fParent);
}

namespace {

std::atomic<TKeepBytes> gKeepBytes{TKeepBytes::ByTimes};

}  // namespace

void SetKeepBytes(TKeepBytes keep) {
  gKeepBytes = keep;
}

bool KeepsBytes(bool NoChangeTime, std::int64_t ChangeTime, std::int64_t Now, std::int64_t Second) {
  switch (gKeepBytes.load(std::memory_order_relaxed)) {
  case TKeepBytes::Always: return true;
  case TKeepBytes::Never: return false;
  case TKeepBytes::ByTimes: break;
  }
  if (NoChangeTime) return true;
  // An edit after the read gets another change time unless it falls into
  // the tick of the change before. A time with a part below the second comes
  // from a clock that ticks every few milliseconds; one without may be the
  // whole second a file system keeps (or two, on FAT).
  const std::int64_t tick = ChangeTime % Second != 0 ? Second / 20 : 3 * Second;
  return ChangeTime > Now - tick;
}

std::vector<TSearchEntry> TFolder::FindFiles(std::u16string_view pattern) const {
  return FindFiles(TMask(pattern));
}

namespace {

String gTemporaryPrefix = u".save-";

}  // namespace

void SetTemporaryPrefix(std::u16string_view prefix) {
  gTemporaryPrefix = prefix;
}

const String& TemporaryPrefix() {
  return gTemporaryPrefix;
}

bool IsTemporaryName(std::u16string_view name) {
  const String& prefix = TemporaryPrefix();
  return name.starts_with(prefix) && name.ends_with(kTemporarySuffix) &&
         name.size() > prefix.size() + kTemporarySuffix.size();
}

}  // namespace rtl
