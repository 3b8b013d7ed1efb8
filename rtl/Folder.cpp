#include "rtl/Folder.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "rtl/FolderPlatform.h"

namespace rtl {

namespace {

// A test's hook, called on whichever thread reaches its point. Without one,
// which is the common case, a call costs a test and takes no lock.
template <class... TArgs>
class THook {
public:
  void Set(std::function<void(TArgs...)> hook) {
    std::lock_guard<std::mutex> lock(fLock);
    fSet = bool(hook);
    fHook = std::move(hook);
  }
  void Call(TArgs... args) {
    if (!fSet.load(std::memory_order_relaxed)) return;
    std::function<void(TArgs...)> hook;
    {
      std::lock_guard<std::mutex> lock(fLock);
      hook = fHook;
    }
    if (hook) hook(args...);
  }

private:
  std::mutex fLock;
  std::function<void(TArgs...)> fHook;
  std::atomic<bool> fSet{false};
};

THook<TSaveStep, std::u16string_view> gSaveHook;
THook<std::u16string_view> gReadHook;
THook<> gLateCloseHook;

}  // namespace

void SetSaveHook(std::function<void(TSaveStep, std::u16string_view)> hook) {
  gSaveHook.Set(std::move(hook));
}

void CallSaveHook(TSaveStep step, std::u16string_view name) {
  gSaveHook.Call(step, name);
}

void SetReadHook(std::function<void(std::u16string_view)> hook) {
  gReadHook.Set(std::move(hook));
}

void CallReadHook(std::u16string_view name) {
  gReadHook.Call(name);
}

void SetLateCloseHook(std::function<void()> hook) {
  gLateCloseHook.Set(std::move(hook));
}

void CallLateCloseHook() {
  gLateCloseHook.Call();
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
